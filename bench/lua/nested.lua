local self = {count = 0}
local s = 0
for r = 0, 119 do
  for i = 0, 299 do
    for j = 0, 299 do
      local k = i * j + r
      if k % 3 == 0 then s = s + k else s = s - j end
    end
    self.count = self.count + 1
  end
end
print(s + self.count)
