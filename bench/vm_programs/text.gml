// Text built with + and string(), scanned with string_char_at, searched with
// string_pos and cut with string_copy.
// result: 2336104
var text, i, r, p, n, spaces, found, cut;
text = ""
for (i = 0; i < 300; i += 1) text += "word" + string(i mod 17) + " "
n = string_length(text)
spaces = 0
found = 0
cut = 0
for (r = 0; r < 1000; r += 1) {
    for (p = 1; p <= n; p += 1)
        if (string_char_at(text, p) == " ") spaces += 1
    found += string_pos("word" + string(r mod 20), text)
    for (i = 1; i < 400; i += 1) cut += string_length(string_copy(text, i, r mod 9 + 1))
}
return spaces + found + cut
