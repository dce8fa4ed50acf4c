local s = ""
for i = 1, 20000 do
  s = s .. "x"
end
local total = 0
for i = 1, 2000000 do
  total = total + #("a" .. i)
end
print(#s, total)
