local self = {px = 0, py = 0, vx = 1.5, vy = -0.25, x = 0}
local other = {hits = 0}
for i = 0, 5999999 do
  self.px = self.px + self.vx
  self.py = self.py + self.vy
  if self.px > 1000 then
    self.px = self.px - 1000
    other.hits = other.hits + 1
    self.x = (self.x + 1) % 640
  end
  if self.py < -500 then self.py = self.py + 1000 end
end
print(self.px + self.py + other.hits * 1000 + self.x)
