// An instance's own variables read and written in a loop, as self.name, name
// and other.name, and its built-in x.
// result: 9000039
var i;
px = 0
py = 0
vx = 1.5
vy = -0.25
other.hits = 0
x = 0
for (i = 0; i < 6000000; i += 1) {
    px += vx
    self.py = self.py + vy
    if (px > 1000) {
        px -= 1000
        other.hits += 1
        x = (x + 1) mod 640
    }
    if (self.py < -500) self.py += 1000
}
return px + py + other.hits * 1000 + x
