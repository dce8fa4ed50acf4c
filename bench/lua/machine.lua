local self = {state = 0, timer = 0, queue = 0}
local served = 0
for i = 0, 4999999 do
  if i % 3 == 0 then self.queue = self.queue + 1 end
  local state = self.state
  if state == 0 then
    if self.queue > 0 then
      self.queue = self.queue - 1
      served = served + 1
    end
    self.timer = self.timer + 1
    if self.timer >= 40 then self.state = 1; self.timer = 0 end
  elseif state == 1 then
    self.timer = self.timer + 1
    if self.timer >= 5 then self.state = 2; self.timer = 0 end
  elseif state == 2 then
    self.timer = self.timer + 1
    if self.timer >= 30 or self.queue > 60 then self.state = 0; self.timer = 0 end
  end
end
print(served * 10 + self.queue + self.state)
