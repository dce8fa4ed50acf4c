local syl = {"ka", "lo", "mi", "ne", "ru", "ta", "vo", "zi"}
local seed, n, words = 1, 0, {}
for i = 0, 1999 do
  seed = (seed * 75 + 74) % 65537
  local w = syl[seed % 8 + 1]
  local extra = (seed // 8) % 3
  for j = 1, extra do
    seed = (seed * 75 + 74) % 65537
    w = w .. syl[seed % 8 + 1]
  end
  n = n + 1
  words[n] = w
end
local m, size = {}, 0
for r = 1, 600 do
  for i = 1, n do
    local w = words[i]
    if m[w] ~= nil then m[w] = m[w] + 1
    else m[w] = 1; size = size + 1 end
  end
end
local s = size
for i = 1, n, 7 do s = s + m[words[i]] end
print(s)
