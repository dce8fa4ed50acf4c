local a = {}
local n = 2000
local seed = 1
local check = 0
for r = 0, 4 do
  for i = 0, n - 1 do
    seed = (seed * 75 + 74) % 65537
    a[i] = seed
  end
  for i = 1, n - 1 do
    local key = a[i]
    local j = i - 1
    while j >= 0 do
      if a[j] <= key then break end
      a[j + 1] = a[j]
      j = j - 1
    end
    a[j + 1] = key
  end
  for i = 0, n - 1, 7 do check = check + a[i] * (i % 13 + 1) end
end
print(check)
