local s, i = 0, 0
while i < 9000000 do
  s = s + i % 256
  i = i + 1
end
local n = 0
for _ = 1, 9000000 do n = n + 2 end
s = s + n
i = 0
repeat
  s = s - i % 3
  i = i + 1
until i >= 9000000
print(s)
