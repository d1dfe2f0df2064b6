from functools import cmp_to_key

from common import clock, next_random

ints = [next_random() for _ in range(100000)]
strs = ["%08X" % next_random() for _ in range(100000)]
pairs = [(i, next_random() % 1000) for i in range(1, 100001)]
chars = "".join(chr(97 + next_random() % 26) for _ in range(100000))


def less(a, b):
    return -1 if a < b else 1 if b < a else 0


b = clock("sort/compare 1e5 integers", lambda: sorted(ints, key=cmp_to_key(less)))
print("integers:", b[0], b[49999], b[-1])
b = clock("sort/compare 1e5 strings", lambda: sorted(strs, key=cmp_to_key(less)))
print("strings:", b[0], b[49999], b[-1])
b = clock("sort/stable/compare 1e5 integers", lambda: sorted(ints, key=cmp_to_key(less)))
print("stable:", b[0], b[49999], b[-1])
b = clock("sort/skip/compare 1e5 records by field 2", lambda: sorted(pairs, key=lambda r: r[1]))
print("field:", b[0][0], b[0][1], b[50000][0], b[50000][1], b[-1][0])
b = clock("sort/skip/compare/all 1e5 records",
          lambda: sorted(pairs, key=cmp_to_key(lambda x, y: less(x[1], y[1]))))
print("records:", b[0][0], b[0][1], b[50000][0], b[50000][1], b[-1][0])
s = clock("sort/compare 1e5 characters", lambda: "".join(sorted(chars, key=cmp_to_key(less))))
print("characters:", s[:3], s[49999:50002], s[-3:])
