local m, l = {}, {}
local size, count = 0, 0
for i = 0, 999999 do
  local k = "k" .. tostring(i % 1000)
  if m[k] ~= nil then m[k] = m[k] + 1
  else m[k] = 1; size = size + 1 end
  count = count + 1
  l[count] = i % 97
end
local s = 0
local n = #l
for i = 1, n do s = s + l[i] end
s = s + m["k7"] + size
print(s)
