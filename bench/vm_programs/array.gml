// A 1-D array filled in rounds, then summed.
// result: 1023968000
var a, i, round, sum;
for (round = 0; round < 500; round += 1)
    for (i = 0; i < 32000; i += 1) a[i] = i * 2
sum = 0
for (i = 0; i < 32000; i += 1) sum += a[i]
return sum
