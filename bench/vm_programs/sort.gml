// Insertion sort of pseudo-random whole numbers in a local array, in rounds:
// an inner while loop shifting greater elements up, left by a break.
// result: 328988565
var a, n, r, i, j, key, seed, check;
n = 2000
seed = 1
check = 0
for (r = 0; r < 5; r += 1) {
    for (i = 0; i < n; i += 1) {
        seed = (seed * 75 + 74) mod 65537
        a[i] = seed
    }
    for (i = 1; i < n; i += 1) {
        key = a[i]
        j = i - 1
        while (j >= 0) {
            if (a[j] <= key) break
            a[j + 1] = a[j]
            j -= 1
        }
        a[j + 1] = key
    }
    for (i = 0; i < n; i += 7) check += a[i] * (i mod 13 + 1)
}
return check
