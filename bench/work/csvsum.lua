local rows, quantity, price = 0, 0, 0.0
local first = true
for line in io.lines(arg[1] .. "/records.csv") do
    if first then first = false else
        local id, name, q, p = line:match("^([^,]*),([^,]*),([^,]*),([^,]*)$")
        quantity = quantity + math.tointeger(tonumber(q))
        price = price + tonumber(p)
        rows = rows + 1
    end
end
print("rows " .. rows .. " quantity " .. quantity .. " cents " .. math.floor(price * 100 + 0.5) % 1000000007)
