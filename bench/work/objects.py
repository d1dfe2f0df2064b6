seed = 1
def rnd():
    global seed
    seed = seed * 48271 % 2147483647
    return seed

class Particle:
    def __init__(self, x, y, vx, vy):
        self.x, self.y, self.vx, self.vy, self.bounces = x, y, vx, vy, 0

particles = [Particle(rnd() % 1000, rnd() % 1000, rnd() % 21 - 10, rnd() % 21 - 10) for _ in range(100000)]
for step in range(10):
    for p in particles:
        p.x = p.x + p.vx
        p.y = p.y + p.vy
        if p.x < 0 or p.x > 999:
            p.vx = -p.vx
            p.bounces = p.bounces + 1
        if p.y < 0 or p.y > 999:
            p.vy = -p.vy
            p.bounces = p.bounces + 1
sx = sy = bounces = 0
for p in particles:
    sx += p.x
    sy += p.y
    bounces += p.bounces
print("x", sx, "y", sy, "bounces", bounces)
