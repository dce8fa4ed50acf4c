// Appending to one text, then short texts made from numbers and measured.
// result: 20000 14888896
var s, i, total;
s = ""
for (i = 0; i < 20000; i += 1) s += "x"
total = 0
for (i = 1; i <= 2000000; i += 1) total += string_length("a" + string(i))
return string(string_length(s)) + " " + string(total)
