local instances = {}
for n = 1, 100 do instances[n] = {} end
local self = {total = 0}
for _, inst in ipairs(instances) do
  inst.hp = 0
  inst.speedup = 1
end
for r = 0, 39999 do
  for _, inst in ipairs(instances) do
    inst.hp = inst.hp + inst.speedup
    if inst.hp > 50 then
      inst.hp = inst.hp - 50
      inst.speedup = 3 - inst.speedup
    end
    self.total = self.total + inst.hp
  end
end
print(self.total)
