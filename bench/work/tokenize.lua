local f = io.open(arg[1] .. "/code.txt"); local text = f:read("a"); f:close()
local idents, numbers, ops, total, longest = 0, 0, 0, 0, ""
local pos, n = 1, #text
while pos <= n do
    local s, e = text:find("^[a-z][a-z0-9]*", pos)
    if s then
        idents = idents + 1
        if e - s + 1 > #longest then longest = text:sub(s, e) end
    else
        s, e = text:find("^[0-9]+", pos)
        if s then
            numbers = numbers + 1
            total = (total + math.tointeger(tonumber(text:sub(s, e)))) % 1000000007
        else
            s, e = text:find("^[-+*/=();<>]", pos)
            if s then ops = ops + 1 else s, e = text:find("^%s+", pos) end
        end
    end
    pos = e + 1
end
print("identifiers " .. idents .. " numbers " .. numbers .. " operators " .. ops .. " sum " .. total .. " longest " .. longest)
