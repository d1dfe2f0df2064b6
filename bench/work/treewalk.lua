local seed = 1
local function rnd() seed = seed * 48271 % 2147483647; return seed end
local function build(depth)
    local node = {rnd() % 1000}
    if depth > 0 then
        for _ = 1, 1 + rnd() % 4 do node[#node + 1] = build(depth - 1) end
    end
    return node
end
local nodes, sum, deepest = 0, 0, 0
local function walk(node, depth)
    if depth > deepest then deepest = depth end
    for _, v in ipairs(node) do
        if type(v) == "table" then walk(v, depth + 1) else nodes = nodes + 1; sum = sum + v end
    end
end
local tree = build(11)
for _ = 1, 10 do walk(tree, 0) end
print("nodes " .. nodes .. " sum " .. sum .. " depth " .. deepest)
