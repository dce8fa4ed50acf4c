.pos 0
push.i 10
pop.v.i local.i
top:
push.v local.i
push.i 1
sub.i.v
pop.v.v local.i
call.i scr_twice 0
pop.v.v global.r
push.s "text"
push.i 3
conv.i.s
add.s.s
pop.v.s global.t
push.i -3
pushenv done
body:
push.v self.x
popz.v
done:
popenv body
push.v local.i
push.i 0
sgt.i.v
bt top
