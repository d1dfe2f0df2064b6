-- Lua strings cannot grow: a table of pieces, concatenated once, stands for the appended string.
local parts = {}
for i = 1, 300000 do
    parts[#parts + 1] = "item-"; parts[#parts + 1] = tostring(i); parts[#parts + 1] = ","
end
local s = table.concat(parts)
local pieces = {}
for i = 1, 300000 do pieces[i] = "<" .. (i * 7) .. ">" end
local joined = table.concat(pieces)
print("appended " .. #s .. " " .. s:sub(-12) .. " joined " .. #joined .. " " .. joined:sub(-12))
