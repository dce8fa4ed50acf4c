local names = {[0] = "alpha", "beta", "gamma", "delta"}
local s = 0
for i = 0, 7999999 do
  local v = i % 5
  if v == 0 then s = s + 1
  elseif v == 1 then s = s + 3
  elseif v == 2 or v == 3 then s = s - 1
  else s = s + 7 end
  local name = names[i % 4]
  if name == "alpha" then s = s + 2
  elseif name == "beta" then s = s - 2
  elseif name == "gamma" then s = s + 5
  else s = s + 1 end
end
print(s)
