// A command list in an instance array run by a loop: a switch over twelve
// command numbers moves an accumulator and a counter, as a game's own little
// interpreter of scripted steps would.
// result: 389654
var n, pc, acc, cnt, total, s;
n = 24
for (pc = 0; pc < n; pc += 1) prog[pc] = (pc * 5 + pc div 3) mod 12
acc = 1
cnt = 0
total = 0
pc = 0
for (s = 0; s < 3000000; s += 1) {
    switch (prog[pc]) {
        case 0: acc += 3; break
        case 1: acc += 1; break
        case 2: acc = (acc * 2) mod 1000003; break
        case 3: cnt += 1; break
        case 4: acc = (acc + cnt) mod 1000003; break
        case 5: if (acc mod 2 == 0) acc = acc div 2; break
        case 6: acc = (acc + 7) mod 1000003; break
        case 7: cnt += 2; break
        case 8: acc += cnt * 2; break
        case 9: acc += 11; break
        case 10: cnt = cnt mod 97; break
        case 11: total += acc mod 100; break
    }
    pc += 1
    if (pc == n) pc = 0
}
return total + acc + cnt
