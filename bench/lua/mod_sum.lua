local s = 0
for i = 0, 99999999 do
  s = s + i % 7
end
print(s)
