"""The edits of edits.kel on a Python list (a dict answers the select): microseconds per edit."""
import time

OPS = 200


def per_op(f, n):
    s = list(range(1, n + 1))
    d = {v: i for i, v in enumerate(s)}
    m = n // 2
    start = time.perf_counter()
    for _ in range(OPS):
        f(s, d, m)
    return round((time.perf_counter() - start) * 1e6 / OPS, 1)


CASES = [
    ("remove head", lambda s, d, m: s.pop(0)),
    ("remove middle", lambda s, d, m: s.pop(m)),
    ("take/last", lambda s, d, m: s.pop()),
    ("insert head", lambda s, d, m: s.insert(0, 0)),
    ("insert middle", lambda s, d, m: s.insert(m, 0)),
    ("append", lambda s, d, m: s.append(0)),
    ("change/part head", lambda s, d, m: s.__setitem__(slice(0, 1), ["a", "b"])),
    ("poke middle", lambda s, d, m: s.__setitem__(m, 7)),
    ("reverse/part head", lambda s, d, m: s.__setitem__(slice(0, 2), s[1::-1])),
    ("remove head, select", lambda s, d, m: (s.pop(0), d.get(m))),
]

for n in (1000, 10000, 100000, 200000):
    print(n, " ".join(f"{name} {per_op(f, n)}" for name, f in CASES))
