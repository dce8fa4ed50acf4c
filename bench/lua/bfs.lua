local w, h = 120, 120
local wall, dist, queue = {}, {}, {}
for y = 0, h - 1 do
  wall[y] = {}
  dist[y] = {}
  for x = 0, w - 1 do
    if (x % 6 == 3 and y % 10 ~= 5) or (y % 8 == 4 and x % 12 ~= 7) then wall[y][x] = 1
    else wall[y][x] = 0 end
  end
end
local dx = {[0] = 1, -1, 0, 0}
local dy = {[0] = 0, 0, 1, -1}
local total = 0
for r = 0, 11 do
  for y = 0, h - 1 do
    local row = dist[y]
    for x = 0, w - 1 do row[x] = -1 end
  end
  local x = (r * 6) % w
  dist[0][x] = 0
  queue[0] = x
  local head, tail = 0, 1
  while head < tail do
    local cell = queue[head]
    head = head + 1
    local y = cell // w
    x = cell % w
    local d = dist[y][x] + 1
    for k = 0, 3 do
      local nx = x + dx[k]
      local ny = y + dy[k]
      if nx >= 0 and nx < w and ny >= 0 and ny < h then
        if wall[ny][nx] == 0 and dist[ny][nx] < 0 then
          dist[ny][nx] = d
          queue[tail] = ny * w + nx
          tail = tail + 1
          total = total + d
        end
      end
    end
  end
end
print(total)
