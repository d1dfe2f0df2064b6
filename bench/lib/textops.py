from common import clock, make_text, next_random

text = make_text(200000, 8)
words = ["%08X" % (next_random() % 50000) for _ in range(200000)]
other = ["%08X" % (next_random() % 50000) for _ in range(200000)]


def unique(xs):
    # Kel's unique, union and intersect fold case and keep the first of equal values in order.
    return list(dict.fromkeys(xs))


u = clock("uppercase 10 MB of text", lambda: text.upper())
lo = clock("lowercase 10 MB of text", lambda: u.lower())
print("case:", len(lo), lo[:20])


def find_case():
    n = 0
    for _ in range(100):
        if text.find("zzzzzq") >= 0:
            n += 1
    return n


print("find/case:", clock("find/case x100 in a text of 10 MB", find_case))
print("unique:", len(clock("unique of 2e5 strings", lambda: unique(words))))
print("union:", len(clock("union of 2 x 2e5 strings", lambda: unique(words + other))))


def intersect():
    s = set(other)
    return [w for w in unique(words) if w in s]


print("intersect:", len(clock("intersect of 2 x 2e5 strings", intersect)))
print("form:", len(clock("form a block of 2e5 strings", lambda: " ".join(words))))
print("to-string:", len(clock("to-string a block of 2e5 strings", lambda: "".join(words))))
