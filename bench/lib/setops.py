from common import clock, next_random

words = ["%08X" % (next_random() % 50000) for _ in range(200000)]
other = ["%08X" % (next_random() % 50000) for _ in range(200000)]
names = ["w%d" % (next_random() % 50000) for _ in range(200000)]
ints = [next_random() % 50000 for _ in range(200000)]
ints2 = [next_random() % 50000 for _ in range(200000)]


def unique(xs):
    # Kel's set operations keep the first of equal values, in order.
    return list(dict.fromkeys(xs))


def difference(a, b):
    sa, sb = set(a), set(b)
    return [x for x in unique(a) if x not in sb] + [x for x in unique(b) if x not in sa]


def exclude(a, b):
    sb = set(b)
    return [x for x in unique(a) if x not in sb]


def intersect(a, b):
    sb = set(b)
    return [x for x in unique(a) if x in sb]


print("difference:", len(clock("difference of 2 x 2e5 strings", lambda: difference(words, other))))
print("exclude:", len(clock("exclude of 2 x 2e5 strings", lambda: exclude(words, other))))
print("unique words:", len(clock("unique of 2e5 words", lambda: unique(names))))
print("unique integers:", len(clock("unique of 2e5 integers", lambda: unique(ints))))
print("union integers:", len(clock("union of 2 x 2e5 integers", lambda: unique(ints + ints2))))
print("intersect integers:", len(clock("intersect of 2 x 2e5 integers", lambda: intersect(ints, ints2))))
# repr puts ", " between the values where mold puts " ".
s = clock("mold a block of 2e5 strings", lambda: repr(words))
print("mold:", len(s) - 2 * (len(words) - 1))
print("rejoin:", len(clock("rejoin a block of 2e5 strings", lambda: "".join(words))))
