local text = ""
for i = 0, 299 do text = text .. "word" .. tostring(i % 17) .. " " end
local n = #text
local spaces, found, cut = 0, 0, 0
for r = 0, 999 do
  for p = 1, n do
    if string.sub(text, p, p) == " " then spaces = spaces + 1 end
  end
  found = found + (string.find(text, "word" .. tostring(r % 20), 1, true) or 0)
  for i = 1, 399 do cut = cut + #string.sub(text, i, i + r % 9) end
end
print(spaces + found + cut)
