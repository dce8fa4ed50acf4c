// Locals (var) and instance variables in nested loops.
// result: 79597536000
var r, i, j, k, s;
s = 0
count = 0
for (r = 0; r < 120; r += 1) {
    for (i = 0; i < 300; i += 1) {
        for (j = 0; j < 300; j += 1) {
            k = i * j + r
            if (k mod 3 == 0) s += k else s -= j
        }
        count += 1
    }
}
return s + count
