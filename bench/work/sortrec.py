seed = 1
def rnd():
    global seed
    seed = seed * 48271 % 2147483647
    return seed

records = []
for i in range(1, 100001):
    name = "".join(chr(97 + rnd() % 26) for _ in range(5)) + str(i)
    records.append((i, name, i * 7919 % 100003))
by_score = sorted(records, key=lambda r: r[2])
by_name = sorted(records, key=lambda r: r[1])
print("score", by_score[0][0], by_score[49999][0], by_score[99999][0],
      "name", by_name[0][0], by_name[49999][0], by_name[99999][0])
