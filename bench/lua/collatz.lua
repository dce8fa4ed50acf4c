local longest, at = 0, 0
for i = 1, 99999 do
  local n = i
  local steps = 0
  while n ~= 1 do
    if n % 2 == 0 then n = n // 2
    else n = 3 * n + 1 end
    steps = steps + 1
  end
  if steps > longest then
    longest = steps
    at = i
  end
end
print(at * 1000 + longest)
