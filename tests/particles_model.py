#!/usr/bin/env python3
"""A small model of particle birth and update, written from the description of
the particle layer alone, to check the engine's seeded runs against.

    particles_model.py <scenario>

prints one line per live particle after the scenario's updates:
    x y direction speed life age colour alpha size
"""
import math
import sys

M32 = 0xFFFFFFFF


class Well512:
    """WELL512a, seeded as the engine seeds it."""

    def __init__(self, seed):
        x = seed & M32
        self.s = []
        for _ in range(16):
            x = ((x * 214013 + 2531011) >> 16) & 0x7FFF
            self.s.append(x)
        self.i = 0

    def next(self):
        s, i = self.s, self.i
        a = s[i]
        c = s[(i + 13) & 15]
        b = (a ^ c ^ (a << 16) ^ (c << 15)) & M32
        c = s[(i + 9) & 15]
        c ^= c >> 11
        a = s[i] = (b ^ c) & M32
        d = (a ^ ((a << 5) & 0xDA442D24)) & M32
        i = (i + 15) & 15
        a = s[i]
        s[i] = (a ^ b ^ d ^ (a << 2) ^ (b << 18) ^ (c << 28)) & M32
        self.i = i
        return s[i]

    def real(self, x):
        return x * self.next() / 4294967296.0

    def int(self, n):
        return self.next() % abs(n)


def merge(c1, c2, t):
    out = 0
    for shift in (0, 8, 16):
        a, b = (c1 >> shift) & 255, (c2 >> shift) & 255
        out |= int(round(a + (b - a) * t)) << shift
    return out


class Type:
    def __init__(self, **kw):
        self.speed = (0.0, 0.0, 0.0, 0.0)        # min, max, increment, wiggle
        self.direction = (0.0, 0.0, 0.0, 0.0)
        self.orientation = (0.0, 0.0, 0.0, 0.0)
        self.size = (1.0, 1.0, 0.0, 0.0)
        self.life = (100, 100)
        self.gravity = (0.0, 270.0)
        self.colour_mode = 0
        self.colours = [0xFFFFFF, 0xFFFFFF, 0xFFFFFF, 0, 0, 0]
        self.alpha = (1.0, 1.0, 1.0)
        self.__dict__.update(kw)


class Model:
    def __init__(self, seed, ptype):
        self.r = Well512(seed)
        self.t = ptype
        self.particles = []
        self.attractors = []  # (x, y, force, distance, kind, additive)

    def sample(self, lo, hi, distribution=0):
        d = hi - lo
        if not d > 0:
            return lo
        if distribution in (1, 2):
            while True:
                x = (self.r.real(1) - 0.5) * 6
                if math.exp(-x * x / 2) > self.r.real(1):
                    break
            if distribution == 1:
                return lo + (x + 3) / 6 * d
            if x < 0:
                x += 6
            return lo + x / 6 * d
        return lo + self.r.real(1) * d

    def colour(self, p):
        t = self.t
        c = t.colours
        if p['age'] > 0 and p['life'] > 0:
            if t.colour_mode == 1:
                p['colour'] = merge(c[0], c[1], min(p['age'] / p['life'], 1))
            elif t.colour_mode == 2:
                f = 2 * p['age'] / p['life']
                p['colour'] = merge(c[0], c[1], f) if f < 1 else merge(c[1], c[2], min(f - 1, 1))
            return
        if t.colour_mode == 3:
            channels = [int(self.sample(float(c[k]), float(c[k + 1]))) & 255 for k in (0, 2, 4)]
            p['colour'] = channels[0] | channels[1] << 8 | channels[2] << 16
        elif t.colour_mode == 5:
            p['colour'] = merge(c[0], c[1], self.r.real(1))
        elif t.colour_mode in (0, 1, 2):
            p['colour'] = c[0]

    def birth(self, x, y):
        t = self.t
        p = dict(x=x, y=y, px=x, py=y)
        p['speed'] = self.sample(t.speed[0], t.speed[1])
        p['direction'] = self.sample(t.direction[0], t.direction[1])
        p['orientation'] = self.sample(t.orientation[0], t.orientation[1])
        p['life'] = int(self.sample(float(t.life[0]), float(t.life[1])))
        p['age'] = 0
        self.colour(p)
        p['alpha'] = t.alpha[0]
        p['size'] = self.sample(t.size[0], t.size[1])
        p['seed'] = self.r.int(100000)
        self.particles.append(p)

    def burst(self, xmin, xmax, ymin, ymax, shape, distribution, number):
        made = 0
        while made < number:
            f = self.sample(0.0, 1.0, distribution)
            g = self.sample(0.0, 1.0, distribution)
            if distribution == 2 and shape != 3:
                if self.r.real(1) < 0.5:
                    f = self.sample(0.0, 1.0)
                else:
                    g = self.sample(0.0, 1.0)
            if shape == 1 and (f - 0.5) ** 2 + (g - 0.5) ** 2 > 0.25:
                continue
            if shape == 2 and abs(f - 0.5) + abs(g - 0.5) > 0.5:
                continue
            if shape == 3:
                g = f
            self.birth(xmin + (xmax - xmin) * f, ymin + (ymax - ymin) * g)
            made += 1

    def update(self):
        t = self.t
        for p in self.particles:
            p['age'] += 1
            p['alive'] = p['age'] < p['life']
        self.particles = [p for p in self.particles if p['alive']]
        rad = math.pi / 180
        for p in self.particles:
            p['px'], p['py'] = p['x'], p['y']
            p['speed'] = max(p['speed'] + t.speed[2], 0.0)
            p['direction'] += t.direction[2]
            p['orientation'] += t.orientation[2]
            sx = sy = 0.0
            if t.gravity[0] != 0 or self.attractors:
                vx = p['speed'] * math.cos(p['direction'] * rad)
                vy = -p['speed'] * math.sin(p['direction'] * rad)
                if t.gravity[0] != 0:
                    vx += t.gravity[0] * math.cos(t.gravity[1] * rad)
                    vy += -t.gravity[0] * math.sin(t.gravity[1] * rad)
                for ax, ay, force, dist_max, kind, additive in self.attractors:
                    dx, dy = ax - p['x'], ay - p['y']
                    dist = math.sqrt(dx * dx + dy * dy)
                    if dist > dist_max or dist == 0 or force == 0 or dist_max == 0:
                        continue
                    fx, fy = force * dx / dist, force * dy / dist
                    if kind in (1, 2):
                        k = (dist_max - dist) / dist_max
                        if kind == 2:
                            k *= k
                        fx, fy = fx * k, fy * k
                    if additive:
                        vx, vy = vx + fx, vy + fy
                    else:
                        sx, sy = sx + fx, sy + fy
                if vx != 0:
                    a = math.degrees(math.atan2(vy, vx))
                    d = -a if a <= 0 else 360 - a
                elif vy > 0:
                    d = 270.0
                elif vy < 0:
                    d = 90.0
                else:
                    d = p['direction']
                p['direction'] = d - math.floor(d / 360) * 360
                p['speed'] = math.sqrt(vx * vx + vy * vy)
            w1 = ((p['age'] + 3 * p['seed']) % 24) / 6
            t1 = (4 - w1 if w1 > 2 else w1) - 1
            w2 = ((p['age'] + 4 * p['seed']) % 20) / 5
            t2 = (4 - w2 if w2 > 2 else w2) - 1
            angle = p['direction'] + t.direction[3] * t1
            s = p['speed'] + t.speed[3] * t2
            p['x'] += math.cos(angle * rad) * s + sx
            p['y'] += -math.sin(angle * rad) * s + sy
        for p in self.particles:
            p['size'] = max(p['size'] + t.size[2], 0.0)
            self.colour(p)
            f = 1.0 if p['life'] <= 0 else 2 * p['age'] / p['life']
            a1, a2, a3 = t.alpha
            p['alpha'] = (1 - f) * a1 + f * a2 if f < 1 else (2 - f) * a2 + (f - 1) * a3


def scenario_plain():
    m = Model(0, Type(speed=(1.0, 3.0, 0.0, 0.0), direction=(0.0, 360.0, 0.0, 0.0), life=(10, 20)))
    for _ in range(5):
        m.birth(100.0, 100.0)
    for _ in range(3):
        m.update()
    return m


def scenario_forces():
    t = Type(speed=(2.0, 4.0, -0.05, 0.5), direction=(0.0, 360.0, 1.5, 15.0), life=(5, 12),
             gravity=(0.2, 250.0), size=(0.5, 1.5, 0.01, 0.0), colour_mode=3,
             colours=[10, 200, 0, 255, 30, 90], alpha=(1.0, 0.25, 0.0))
    m = Model(12345, t)
    m.attractors = [(150.0, 80.0, 0.5, 100.0, 1, True), (60.0, 140.0, 0.3, 80.0, 2, False)]
    for _ in range(4):
        m.birth(100.0, 100.0)
    m.burst(50.0, 150.0, 60.0, 140.0, 1, 1, 5)
    m.burst(50.0, 150.0, 60.0, 140.0, 0, 2, 3)
    for _ in range(6):
        m.update()
    return m


def main():
    m = {'plain': scenario_plain, 'forces': scenario_forces}[sys.argv[1]]()
    for p in m.particles:
        print('%.6f %.6f %.6f %.6f %d %d %d %.6f %.6f' % (p['x'], p['y'], p['direction'], p['speed'], p['life'],
                                                        p['age'], p['colour'], p['alpha'], p['size']))


if __name__ == '__main__':
    main()
