package.path = (arg[0]:match("(.*/)") or "./") .. "?.lua;" .. package.path
local c = require("common")

local ints, strs, pairs, chars = {}, {}, {}, {}
for i = 1, 100000 do ints[i] = c.next_random() end
for i = 1, 100000 do strs[i] = string.format("%08X", c.next_random()) end
for i = 1, 100000 do pairs[i] = {i, c.next_random() % 1000} end
for i = 1, 100000 do chars[i] = string.char(97 + c.next_random() % 26) end

local function copy(t) local r = {} for i = 1, #t do r[i] = t[i] end return r end
local function less(a, b) return a < b end

local b = copy(ints)
c.clock("sort/compare 1e5 integers", function() table.sort(b, less) end)
print("integers: " .. b[1] .. " " .. b[50000] .. " " .. b[#b])
b = copy(strs)
c.clock("sort/compare 1e5 strings", function() table.sort(b, less) end)
print("strings: " .. b[1] .. " " .. b[50000] .. " " .. b[#b])
-- table.sort is not stable: the stable rows (and the records, whose keys repeat) have no Lua figure.
b = copy(ints)
table.sort(b, less)
print("stable: " .. b[1] .. " " .. b[50000] .. " " .. b[#b])
-- Records by their key, ties by their identifier: the order a stable sort gives.
local function by_key(x, y) if x[2] ~= y[2] then return x[2] < y[2] end return x[1] < y[1] end
b = copy(pairs)
table.sort(b, by_key)
print("field: " .. b[1][1] .. " " .. b[1][2] .. " " .. b[50001][1] .. " " .. b[50001][2] .. " " .. b[#b][1])
print("records: " .. b[1][1] .. " " .. b[1][2] .. " " .. b[50001][1] .. " " .. b[50001][2] .. " " .. b[#b][1])
b = copy(chars)
c.clock("sort/compare 1e5 characters", function() table.sort(b, less) end)
local s = table.concat(b)
print("characters: " .. s:sub(1, 3) .. " " .. s:sub(50000, 50002) .. " " .. s:sub(-3))
