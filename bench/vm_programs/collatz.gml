// Collatz chains: a while loop of whole-number steps (div and mod) inside a for.
// result: 77031350
var i, n, steps, longest, at;
longest = 0
at = 0
for (i = 1; i < 100000; i += 1) {
    n = i
    steps = 0
    while (n != 1) {
        if (n mod 2 == 0) n = n div 2
        else n = 3 * n + 1
        steps += 1
    }
    if (steps > longest) {
        longest = steps
        at = i
    }
}
return at * 1000 + longest
