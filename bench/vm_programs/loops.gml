// while, repeat and do ... until.
// result: 1156493856
var i, s, n;
s = 0
i = 0
while (i < 9000000) {
    s += i mod 256
    i += 1
}
n = 0
repeat (9000000) {
    n += 2
}
s += n
i = 0
do {
    s -= i mod 3
    i += 1
} until (i >= 9000000)
return s
