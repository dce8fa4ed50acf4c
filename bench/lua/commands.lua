local n = 24
local prog = {}
for pc = 0, n - 1 do prog[pc] = (pc * 5 + pc // 3) % 12 end
local acc, cnt, total, pc = 1, 0, 0, 0
for s = 0, 2999999 do
  local c = prog[pc]
  if c == 0 then acc = acc + 3
  elseif c == 1 then acc = acc + 1
  elseif c == 2 then acc = (acc * 2) % 1000003
  elseif c == 3 then cnt = cnt + 1
  elseif c == 4 then acc = (acc + cnt) % 1000003
  elseif c == 5 then if acc % 2 == 0 then acc = acc // 2 end
  elseif c == 6 then acc = (acc + 7) % 1000003
  elseif c == 7 then cnt = cnt + 2
  elseif c == 8 then acc = acc + cnt * 2
  elseif c == 9 then acc = acc + 11
  elseif c == 10 then cnt = cnt % 97
  elseif c == 11 then total = total + acc % 100
  end
  pc = pc + 1
  if pc == n then pc = 0 end
end
print(total + acc + cnt)
