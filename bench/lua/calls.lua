local function zero() return 1 end
local function two(a, b) return a - b end
local function six(a, b, c, d, e, f) return a + b * 2 + c - d + e * f end
local function tri(n)
  if n <= 0 then return 0 end
  return n + tri(n - 1)
end
local s = 0
for i = 0, 2999999 do
  s = s + zero()
  s = s + two(i, 3)
  s = s + six(i, 1, 2, 3, 4, 5)
end
for i = 0, 4999 do s = s + tri(100) end
print(s)
