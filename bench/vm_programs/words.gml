// Word counts in a ds_map: 2,000 words of one to three syllables, drawn by a
// small generator into an array, then counted in 600 passes (exists, then
// find and replace or add, each word by its own text).
// result: 6638840
var syl, seed, words, n, i, j, w, extra, m, r, size, s;
syl[0] = "ka"
syl[1] = "lo"
syl[2] = "mi"
syl[3] = "ne"
syl[4] = "ru"
syl[5] = "ta"
syl[6] = "vo"
syl[7] = "zi"
seed = 1
n = 0
for (i = 0; i < 2000; i += 1) {
    seed = (seed * 75 + 74) mod 65537
    w = syl[seed mod 8]
    extra = floor(seed / 8) mod 3
    for (j = 0; j < extra; j += 1) {
        seed = (seed * 75 + 74) mod 65537
        w += syl[seed mod 8]
    }
    words[n] = w
    n += 1
}
m = ds_map_create()
size = 0
for (r = 0; r < 600; r += 1) {
    for (i = 0; i < n; i += 1) {
        w = words[i]
        if (ds_map_exists(m, w)) ds_map_replace(m, w, ds_map_find_value(m, w) + 1)
        else {
            ds_map_add(m, w, 1)
            size += 1
        }
    }
}
s = size
for (i = 0; i < n; i += 7) s += ds_map_find_value(m, words[i])
ds_map_destroy(m)
return s
