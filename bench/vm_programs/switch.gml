// switch on numbers and on strings.
// result: 26400000
var i, s, names, name;
names[0] = "alpha"
names[1] = "beta"
names[2] = "gamma"
names[3] = "delta"
s = 0
for (i = 0; i < 8000000; i += 1) {
    switch (i mod 5) {
        case 0: s += 1; break
        case 1: s += 3; break
        case 2:
        case 3: s -= 1; break
        default: s += 7
    }
    name = names[i mod 4]
    switch (name) {
        case "alpha": s += 2; break
        case "beta": s -= 2; break
        case "gamma": s += 5; break
        default: s += 1
    }
}
return s
