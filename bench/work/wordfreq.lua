local f = io.open(arg[1] .. "/words.txt"); local text = f:read("a"); f:close()
local counts, distinct, total = {}, 0, 0
for w in text:gmatch("%S+") do
    local n = counts[w]
    if n then counts[w] = n + 1 else counts[w] = 1; distinct = distinct + 1 end
    total = total + 1
end
local tw, tn = nil, 0
for w, n in pairs(counts) do
    if n > tn or (n == tn and w > tw) then tw, tn = w, n end
end
print("distinct " .. distinct .. " total " .. total .. " top " .. tw .. " " .. tn)
