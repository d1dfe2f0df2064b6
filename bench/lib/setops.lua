package.path = (arg[0]:match("(.*/)") or "./") .. "?.lua;" .. package.path
local c = require("common")

local function block(n, make)
    local t = {}
    for i = 1, n do t[i] = make() end
    return t
end
local words = block(200000, function() return string.format("%08X", c.next_random() % 50000) end)
local other = block(200000, function() return string.format("%08X", c.next_random() % 50000) end)
local names = block(200000, function() return "w" .. (c.next_random() % 50000) end)
local ints = block(200000, function() return c.next_random() % 50000 end)
local ints2 = block(200000, function() return c.next_random() % 50000 end)

-- The first of equal values, in order, that keep(value) accepts (all when keep is nil).
local function walk(out, seen, xs, keep)
    for _, x in ipairs(xs) do
        if not seen[x] and (keep == nil or keep(x)) then
            seen[x] = true
            out[#out + 1] = x
        end
    end
    return out
end
local function set(xs)
    local s = {}
    for _, x in ipairs(xs) do s[x] = true end
    return s
end

local u = c.clock("difference of 2 x 2e5 strings", function()
    local sa, sb, seen = set(words), set(other), {}
    local out = walk({}, seen, words, function(x) return not sb[x] end)
    return walk(out, seen, other, function(x) return not sa[x] end)
end)
print("difference: " .. #u)
u = c.clock("exclude of 2 x 2e5 strings", function()
    local sb = set(other)
    return walk({}, {}, words, function(x) return not sb[x] end)
end)
print("exclude: " .. #u)
u = c.clock("unique of 2e5 words", function() return walk({}, {}, names) end)
print("unique words: " .. #u)
u = c.clock("unique of 2e5 integers", function() return walk({}, {}, ints) end)
print("unique integers: " .. #u)
u = c.clock("union of 2 x 2e5 integers", function()
    local seen = {}
    return walk(walk({}, seen, ints), seen, ints2)
end)
print("union integers: " .. #u)
u = c.clock("intersect of 2 x 2e5 integers", function()
    local sb = set(ints2)
    return walk({}, {}, ints, function(x) return sb[x] end)
end)
print("intersect integers: " .. #u)
local s = c.clock("mold a block of 2e5 strings", function()
    local parts = {}
    for i, w in ipairs(words) do parts[i] = '"' .. w .. '"' end
    return "[" .. table.concat(parts, " ") .. "]"
end)
print("mold: " .. (#s - #words + 1))
s = c.clock("rejoin a block of 2e5 strings", function() return table.concat(words) end)
print("rejoin: " .. #s)
