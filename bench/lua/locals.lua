local function spread(a, b)
  local dx = a % 100 - 50
  local dy = b * 3
  local d = dx * dx + dy * dy
  return d
end
local function levels(a)
  local n = a
  if n <= 0 then return 0 end
  local r = levels(n - 1)
  return r + n * 2
end
local s = 0
for i = 0, 1999999 do s = s + spread(i, 7) end
for i = 0, 3999 do s = s + levels(80) end
print(s)
