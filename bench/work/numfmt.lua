local total, line = 0, ""
for i = 1, 200000 do
    local money = string.format("%d.%02d", i // 100, i % 100)
    line = tostring(i * 37) .. " " .. tostring(i / 8) .. " " .. string.rep(" ", 10 - #money) .. money
    total = total + #line
end
print("length " .. total .. " last " .. line)
