// with over the 100 instances of object 0, each reading and writing its own
// variables and the caller's.
// result: 101302500
var r;
total = 0
with (0) {
    hp = 0
    speedup = 1
}
for (r = 0; r < 40000; r += 1) {
    with (0) {
        hp += speedup
        if (hp > 50) {
            hp -= 50
            speedup = 3 - speedup
        }
        other.total += hp
    }
}
return total
