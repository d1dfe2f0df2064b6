import sys
sys.setrecursionlimit(10000)
seed = 1
def rnd():
    global seed
    seed = seed * 48271 % 2147483647
    return seed

def build(depth):
    node = [rnd() % 1000]
    if depth > 0:
        for _ in range(1 + rnd() % 4):
            node.append(build(depth - 1))
    return node

def walk(node, depth, stats):
    stats[2] = max(stats[2], depth)
    for v in node:
        if isinstance(v, list):
            walk(v, depth + 1, stats)
        else:
            stats[0] += 1
            stats[1] += v

tree = build(11)
stats = [0, 0, 0]
for _ in range(10):
    walk(tree, 0, stats)
print("nodes", stats[0], "sum", stats[1], "depth", stats[2])
