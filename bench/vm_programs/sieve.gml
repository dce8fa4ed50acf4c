// A sieve of Eratosthenes over a 1-D array, in rounds, and the primes summed.
// result: 180555940
var n, r, i, j, count, total;
n = 200000
total = 0
for (r = 0; r < 20; r += 1) {
    for (i = 0; i < n; i += 1) composite[i] = 0
    count = 0
    i = 2
    while (i < n) {
        if (composite[i] == 0) {
            count += 1
            total += i mod 1000
            j = i * i
            while (j < n) {
                composite[j] = 1
                j += i
            }
        }
        i += 1
    }
    total += count
}
return total
