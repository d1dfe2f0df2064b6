from common import clock, next_random


def make_words(count, alphabet):
    """count words of three to ten characters picked from the alphabet by the generator."""
    out = []
    n = len(alphabet)
    for _ in range(count):
        out.append("".join(alphabet[next_random() % n] for _ in range(3 + next_random() % 8)))
    return out


def fold(s):
    # Kel's default sort compares upper-case forms, one codepoint to one.
    return "".join(c.upper() if len(c.upper()) == 1 else c for c in s)


ascii = make_words(1000000, "abcdefghijklmnopqrstuvwxyzABCDEFGH")
wide = make_words(100000, "aeiouéжωЖΩ中Éxyz")
paths = ["/usr/share/documents/" + w for w in ascii[:200000]]
pairs = [(w, next_random() % 1000) for w in ascii[:100000]]

a = clock("sort 1e6 ASCII strings", lambda: sorted(ascii, key=str.upper))
print("ascii:", a[0].upper(), a[500000 - 1].upper(), a[-1].upper())
a = clock("sort/case 1e6 ASCII strings", lambda: sorted(ascii))
print("ascii/case:", a[0], a[500000 - 1], a[-1])
a = clock("sort/reverse 1e5 ASCII strings", lambda: sorted(ascii[:100000], key=str.upper, reverse=True))
print("reverse:", a[0].upper(), a[50000 - 1].upper(), a[-1].upper())
a = clock("sort/stable 1e5 ASCII strings", lambda: sorted(ascii[:100000], key=str.upper))
print("stable:", a[0], a[50000 - 1], a[-1])
w = clock("sort 1e5 non-ASCII strings", lambda: sorted(wide, key=fold))
print("wide:", fold(w[0]), fold(w[50000 - 1]), fold(w[-1]))
w = clock("sort/case 1e5 non-ASCII strings", lambda: sorted(wide))
print("wide/case:", w[0], w[50000 - 1], w[-1])
p = clock("sort/skip/compare 1e5 pairs", lambda: sorted(pairs, key=lambda r: r[0].upper()))
print("pairs:", p[0][0].upper(), p[50000][0].upper(), p[-1][0].upper())
p = clock("sort/skip/all 1e5 pairs", lambda: sorted(pairs, key=lambda r: (r[0].upper(), r[1])))
print("all:", p[0][0].upper(), p[0][1], p[50000][0].upper(), p[50000][1], p[-1][0].upper(), p[-1][1])
p = clock("sort 2e5 paths in one folder", lambda: sorted(paths, key=str.upper))
print("paths:", p[0].upper(), p[100000 - 1].upper(), p[-1].upper())
