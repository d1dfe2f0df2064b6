local seed = 1
local function rnd() seed = seed * 48271 % 2147483647; return seed end
local particles = {}
for i = 1, 100000 do
    particles[i] = {x = rnd() % 1000, y = rnd() % 1000, vx = rnd() % 21 - 10, vy = rnd() % 21 - 10, bounces = 0}
end
for step = 1, 10 do
    for _, p in ipairs(particles) do
        p.x = p.x + p.vx
        p.y = p.y + p.vy
        if p.x < 0 or p.x > 999 then p.vx = -p.vx; p.bounces = p.bounces + 1 end
        if p.y < 0 or p.y > 999 then p.vy = -p.vy; p.bounces = p.bounces + 1 end
    end
end
local sx, sy, bounces = 0, 0, 0
for _, p in ipairs(particles) do sx = sx + p.x; sy = sy + p.y; bounces = bounces + p.bounces end
print("x " .. sx .. " y " .. sy .. " bounces " .. bounces)
