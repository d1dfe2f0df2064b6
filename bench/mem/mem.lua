-- The workloads of mem.kel in Lua 5.4: the same values built the same way, the same report line.
local function status(field)
    for line in io.lines("/proc/self/status") do
        if line:sub(1, #field) == field then return tonumber(line:match("(%d+)")) end
    end
end
local function rss() return status("VmRSS:") end
local function hwm() return status("VmHWM:") end
local function seconds(fn) local start = os.clock() fn() return string.format("%.3f", os.clock() - start) end
local function report(name, count, before, extra) print(name, count, before, rss(), hwm(), extra or "") end

local name = arg[1]
local n = tonumber(arg[2] or "1000000")
collectgarbage("collect")
local before = rss()
if name == "ints" then
    local b = {}
    for i = 1, n do b[#b + 1] = i end
    report(name, n, before)
elseif name == "strings" then
    local b = {}
    for i = 1, n do b[#b + 1] = tostring(i) end
    report(name, n, before)
elseif name == "map" then
    local m = {}
    -- Integer keys 1..n would land in the table's array part: keys as floats hash like Kel's.
    for i = 1, n do m[i + 0.5] = i end
    report(name, n, before)
elseif name == "objects" then
    local b = {}
    for i = 1, n do b[#b + 1] = {a = i, b = i + 1, c = "x", d = false, e = 1.5} end
    report(name, n, before)
elseif name == "nested" then
    local b = {}
    for _ = 1, n do b = {b} end
    report(name, n, before)
elseif name == "text" then
    local line = 'print [count: 12345 "a string" [nested block of words] 3.25 word/path]\n'
    local t = string.rep(line, (n + #line - 1) // #line)
    collectgarbage("collect") before = rss()
    local code = {}
    for w in t:gmatch("%S+") do code[#code + 1] = w end
    report(name, #t, before, #code)
elseif name == "binary" then
    local b = string.rep("\0", n)
    report(name, #b, before)
elseif name == "churn" then
    local kept, at_tenth = {}, 0
    for i = 1, n do
        local s = "text number " .. tostring(i)
        local v = {i, s, {"nested", "block"}, i * 2}
        local o = {id = i, parts = v}
        if #kept < 512 then kept[#kept + 1] = v else kept[i % 512 + 1] = o end
        if i == n // 10 then at_tenth = rss() end
    end
    report(name, n, before, at_tenth)
elseif name == "drop" then
    local b = {} for i = 1, n do b[i] = tostring(i) end
    local first_peak = rss()
    b = nil collectgarbage("collect")
    local after_drop = rss()
    b = {} for i = 1, n do b[i] = tostring(i) end
    report(name, n, before, first_peak .. " " .. after_drop)
elseif name == "pause" then
    local b = {}
    for _ = 1, n do
        local x = {}
        -- Longer than 40 bytes: Lua interns shorter strings, and these must be distinct.
        for j = 1, 100 do x[j] = "forty-eight characters of text in each string" .. tostring(j % 10) .. "." end
        b[#b + 1] = x
    end
    report(name, n, before, seconds(function() collectgarbage("collect") end) .. " " .. seconds(function() collectgarbage("collect") end))
end
