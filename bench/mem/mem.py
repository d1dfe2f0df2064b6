# The workloads of mem.kel in Python 3: the same values built the same way, the same report line.
import gc, sys, time

def status(field):
    with open("/proc/self/status") as f:
        for line in f:
            if line.startswith(field):
                return int(line.split()[1])

def rss(): return status("VmRSS:")
def hwm(): return status("VmHWM:")
def seconds(fn):
    start = time.perf_counter(); fn(); return round(time.perf_counter() - start, 3)
def report(name, count, before, extra=""):
    print(name, count, before, rss(), hwm(), extra)

class Record:
    def __init__(self, a, b, c, d, e):
        self.a, self.b, self.c, self.d, self.e = a, b, c, d, e

name = sys.argv[1]
n = int(sys.argv[2]) if len(sys.argv) > 2 else 1000000
gc.collect()
before = rss()
if name == "ints":
    b = []
    for i in range(1, n + 1): b.append(i)
    report(name, n, before)
elif name == "strings":
    b = []
    for i in range(1, n + 1): b.append(str(i))
    report(name, n, before)
elif name == "map":
    m = {}
    for i in range(1, n + 1): m[i] = i
    report(name, n, before)
elif name == "objects":
    b = []
    for i in range(1, n + 1): b.append(Record(i, i + 1, "x", None, 1.5))
    report(name, n, before)
elif name == "nested":
    b = []
    for _ in range(n): b = [b]
    report(name, n, before)
    # Freeing a deep list recurses in CPython's deallocator (its trashcan keeps it safe).
elif name == "text":
    line = 'print [count: 12345 "a string" [nested block of words] 3.25 word/path]\n'
    t = line * -(-n // len(line))
    gc.collect(); before = rss()
    # No loader for this syntax: the text's tokens split out, the nearest like for like.
    code = t.split()
    report(name, len(t), before, len(code))
elif name == "binary":
    b = bytearray(n)
    b[:] = bytes(n)
    report(name, n, before)
elif name == "churn":
    kept, at_tenth = [], 0
    for i in range(1, n + 1):
        s = "text number " + str(i)
        v = [i, s, ["nested", "block"], i * 2]
        o = Record(i, v, None, None, None)
        if len(kept) < 512: kept.append(v)
        else: kept[i % 512] = o
        if i == n // 10: at_tenth = rss()
    report(name, n, before, at_tenth)
elif name == "drop":
    b = [str(i) for i in range(1, n + 1)]
    first_peak = rss()
    b = None; gc.collect()
    after_drop = rss()
    b = [str(i) for i in range(1, n + 1)]
    report(name, n, before, f"{first_peak} {after_drop}")
elif name == "pause":
    b = []
    for _ in range(n):
        x = []
        for j in range(100): x.append("forty-eight characters of text in each string" + str(j % 10) + ".")
        b.append(x)
    report(name, n, before, f"{seconds(gc.collect)} {seconds(gc.collect)}")
