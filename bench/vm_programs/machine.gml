// A small state machine on instance variables: a traffic light with a queue.
// result: 16666645
var i, served;
state = 0
timer = 0
queue = 0
served = 0
for (i = 0; i < 5000000; i += 1) {
    if (i mod 3 == 0) queue += 1
    switch (state) {
        case 0:  // green
            if (queue > 0) {
                queue -= 1
                served += 1
            }
            timer += 1
            if (timer >= 40) {
                state = 1
                timer = 0
            }
            break
        case 1:  // amber
            timer += 1
            if (timer >= 5) {
                state = 2
                timer = 0
            }
            break
        case 2:  // red
            timer += 1
            if (timer >= 30 || queue > 60) {
                state = 0
                timer = 0
            }
            break
    }
}
return served * 10 + queue + state
