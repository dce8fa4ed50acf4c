push.v global.r
push.i 2
mul.i.v
ret.v
