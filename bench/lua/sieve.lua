local n = 200000
local total = 0
local composite = {}
for r = 0, 19 do
  for i = 0, n - 1 do composite[i] = 0 end
  local count = 0
  local i = 2
  while i < n do
    if composite[i] == 0 then
      count = count + 1
      total = total + i % 1000
      local j = i * i
      while j < n do
        composite[j] = 1
        j = j + i
      end
    end
    i = i + 1
  end
  total = total + count
end
print(total)
