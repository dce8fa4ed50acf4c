local w, h = 200, 200
local g, rows = {}, {}
for i = 0, h - 1 do
  g[i] = {}
  for j = 0, w - 1 do g[i][j] = (i * 7 + j * 3) % 10 end
end
local s = 0
for r = 0, 159 do
  for i = 1, h - 2 do
    rows[i] = 0
    for j = 1, w - 2 do rows[i] = rows[i] + g[i - 1][j] + g[i + 1][j] - g[i][j - 1] + g[i][j + 1] end
  end
  for i = 1, h - 2 do s = s + rows[i] end
  g[r][r] = g[r][r] + 1
end
print(s)
