import sys
counts = {}
for w in open(sys.argv[1] + "/words.txt").read().split():
    counts[w] = counts.get(w, 0) + 1
top = max(counts.items(), key=lambda kv: (kv[1], kv[0]))
print("distinct", len(counts), "total", sum(counts.values()), "top", top[0], top[1])
