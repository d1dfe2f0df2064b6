local seed = 1
local function rnd() seed = seed * 48271 % 2147483647; return seed end
local records = {}
for i = 1, 100000 do
    local name = {}
    for k = 1, 5 do name[k] = string.char(97 + rnd() % 26) end
    records[i] = {i, table.concat(name) .. i, i * 7919 % 100003}
end
local by_score = {table.unpack(records)}
table.sort(by_score, function(a, b) return a[3] < b[3] end)
local by_name = {table.unpack(records)}
table.sort(by_name, function(a, b) return a[2] < b[2] end)
print("score " .. by_score[1][1] .. " " .. by_score[50000][1] .. " " .. by_score[100000][1]
      .. " name " .. by_name[1][1] .. " " .. by_name[50000][1] .. " " .. by_name[100000][1])
