local total = 0
for py = 0, 299 do
  local y0 = py / 150 - 1
  for px = 0, 399 do
    local x0 = px / 160 - 1.75
    local x, y, xx, yy, k = 0, 0, 0, 0, 0
    while k < 100 and xx + yy <= 4 do
      y = 2 * x * y + y0
      x = xx - yy + x0
      xx = x * x
      yy = y * y
      k = k + 1
    end
    total = total + k
  end
end
print(total)
