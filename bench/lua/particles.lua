local n = 2000
local px, py, vx, vy = {}, {}, {}, {}
for i = 0, n - 1 do
  px[i] = (i * 37) % 640
  py[i] = (i * 91) % 480
  vx[i] = (i % 7) - 3
  vy[i] = (i % 5) - 2
end
for t = 0, 399 do
  for i = 0, n - 1 do
    vy[i] = vy[i] + 1
    px[i] = px[i] + vx[i]
    py[i] = py[i] + vy[i]
    if px[i] < 0 or px[i] >= 640 then
      vx[i] = -vx[i]
      px[i] = px[i] + vx[i]
    end
    if py[i] >= 480 then
      py[i] = 479
      vy[i] = -((vy[i] * 3) // 4)
    end
  end
end
local total = 0
for i = 0, n - 1 do total = total + px[i] * 3 + py[i] end
print(total)
