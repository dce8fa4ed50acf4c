local a = {}
for round = 1, 500 do
  for i = 0, 31999 do
    a[i] = i * 2
  end
end
local sum = 0
for i = 0, 31999 do
  sum = sum + a[i]
end
print(sum)
