#!/usr/bin/env python3
"""Differential test of sort/compare with a comparison function whose body may run without frames.

Untraced, a comparison function whose body calls nothing is answered without its call's frames;
under do/trace every comparison takes the full call. Random comparison bodies (paths on blocks
and objects, parens, several expressions, locals, mixed types, errors, exits, bodies that call
something only for some inputs) sort random data (blocks, records with /skip and /all, hash!,
text, /reverse and /stable) both ways: the result or the error must be the same. Where the
comparison is a plain order of distinct keys, the result must also be Python's sort.

The random seed is printed so that a failure can be replayed with KEL_SEED; KEL_KEEP names a file
to keep the generated program in.
"""
import os
import random
import shutil
import subprocess
import sys
import tempfile

KEL = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "..", "..", "build", "release", "kel")
# Collection torture makes every allocation a collection: fewer programs there.
PROGRAMS = int(os.environ.get("KEL_SORT_PROGRAMS", "150" if os.environ.get("KEL_GC_TORTURE", "0") != "0" else "600"))

PRELUDE = r"""Kel []
quiet: func [event code offset value ref frame] [[] none]
k: 0
f: func [a b] [a < b]
describe: func [r [any-type!]] [
    either error? get/any 'r [
        rejoin [mold r/id " near " mold/flat r/near " where " mold r/where " args "
            mold/flat reduce [get/any in r 'arg1 get/any in r 'arg2]]
    ][either unset? get/any 'r ["unset"] [mold/flat/all get/any 'r]]
]
run: func [src] [k: 0 t: u: none describe catch [try [do load src]]]
check: func [n src /local plain traced] [
    plain: run src
    traced: none
    do/trace [traced: run src] :quiet
    print ["R" n plain]
    unless plain = traced [
        print ["DIFF" n mold src]
        print ["  untraced:" plain]
        print ["  traced:  " traced]
    ]
]
"""

# Comparison bodies that order by a key: (body, key of an element for Python's model or None).
KEYED = [("a < b", "asc"), ("a > b", "desc"), ("b < a", "desc"), ("(a) < (b)", "asc"), ("a <= b", "asc"),
         ("t: a t < b", "asc"), ("t: b u: a u > t", "desc"), ("a < b a > b", "desc")]
OPS = ["<", ">", "<=", ">=", "=", "<>", "+", "-", "*", "/"]


class Gen:
    def __init__(self, rng):
        self.r = rng

    def operand(self, kind, d=0):
        r = self.r.random()
        side = self.r.choice(["a", "b"])
        if kind == "records" and r < 0.4:
            return side + "/" + self.r.choice(["1", "2", "3", "v"])
        if kind == "objects" and r < 0.5:
            return side + "/" + self.r.choice(["v", "v", "w", "z"])
        if r < 0.6:
            return side
        if r < 0.7:
            return self.r.choice(["1", "0", "-1", "2.5", '"m"', "none", "t", '#"m"'])
        if r < 0.8 and d < 2:
            return "(" + self.expr(kind, d + 1) + ")"
        if r < 0.9:
            return self.r.choice(["length? ", "type? ", "negate ", "f a ", "to integer! "]) + side
        return side

    def expr(self, kind, d=0):
        s = self.operand(kind, d)
        for _ in range(self.r.choice([1, 1, 2])):
            s += " " + self.r.choice(OPS) + " " + self.operand(kind, d)
        return s

    # An element's key as the body reads it: the element, a field, a cell, in parens or not.
    def key(self, kind, side):
        if kind == "records":
            k = side + "/" + self.r.choice(["1", "1", "2", "length"])
            k = k.replace(side + "/length", "length? " + side)
        elif kind == "objects":
            k = side + "/" + self.r.choice(["v", "v", "v", "w"])
        else:
            k = side
        return self.r.choice([k, k, "(" + k + ")", "((" + k + "))"])

    def body(self, kind):
        r = self.r.random()
        if r < 0.45:
            # A plain order of keys, often true or false for every pair, now and then via locals.
            a, b = self.key(kind, "a"), self.key(kind, "b")
            cmp = self.r.choice(["<", ">", "<=", ">=", "=", "<>"])
            shape = self.r.choice(["{a} {c} {b}", "{a} {c} {b}", "t: {a} u: {b} t {c} u",
                                   "{a} = {b} {a} {c} {b}", "t: {a} {b} {c} t"])
            return shape.format(a=a, b=b, c=cmp)
        if r < 0.15:
            return self.r.choice([
                "either integer? a [a < b] [f a b]", "if a = b [1 / 0] a < b", "either a = 3 [1 / 0] [a > b]",
                "either string? a [a < b] [a > b]", "k: k + 1 a < b", "return a < b", "exit",
                "either k > 5 [throw 1] [k: k + 1 a < b]", "a/1 < b/1", "a/v < b/v", "t: a/v t",
                "1 / 0", "none", "#(unset)", "t", "(a < b)", "((a) < b) a < b",
            ])
        parts = [self.expr(kind) for _ in range(self.r.choice([1, 1, 2]))]
        if self.r.random() < 0.3:
            parts.insert(0, "t: " + self.operand(kind))
        return " ".join(parts)

    def data(self, kind, n):
        if kind == "ints":
            return "[" + " ".join(str(self.r.randint(-5, 5)) for _ in range(n)) + "]"
        if kind == "mixed":
            vals = ["1", "2.5", '"a"', '"B"', '#"c"', "none", "[1]", "'w", "1x2", "-3", "0"]
            return "[" + " ".join(self.r.choice(vals) for _ in range(n)) + "]"
        if kind == "records":
            return "[" + " ".join("[" + " ".join(self.r.choice(["1", "2", "3", '"x"', "0.5"]) for _ in range(self.r.choice([1, 2, 3])))
                                  + "]" for _ in range(n)) + "]"
        if kind == "objects":
            return "reduce [" + " ".join("make object! [v: " + str(self.r.randint(0, 4)) + " w: "
                                         + self.r.choice(['"p"', "1", "none"]) + "]" for _ in range(n)) + "]"
        if kind == "text":
            return '"' + "".join(self.r.choice("abcAB") for _ in range(n)) + '"'
        return "make hash! [" + " ".join(str(self.r.randint(0, 9)) for _ in range(n)) + "]"

    def program(self):
        """A sort: its source and, where the model applies, the expected mold."""
        if self.r.random() < 0.3:
            return self.modelled()
        if self.r.random() < 0.25:
            return self.keyed()
        kind = self.r.choice(["ints", "mixed", "records", "objects", "text", "hash"])
        n = self.r.choice([0, 1, 2, 3, 5, 8, 12])
        refs = [x for x in ["/reverse", "/stable"] if self.r.random() < 0.3]
        args = ""
        if kind in ("ints", "text", "hash") and self.r.random() < 0.3:
            refs.append("/skip")
            if self.r.random() < 0.5:
                refs.append("/all")
            args = " 2"
            n -= n % 2
        data = self.data(kind, n)
        spec = self.r.choice(["[a b]", "[a b /local t u]", "[a b /local t u]"])
        body = self.body(kind)
        if "t" in body.split() and "/local" not in spec:
            spec = "[a b /local t u]"
        src = "sort" + "".join(refs) + "/compare " + data + args + " func " + spec + " [" + body + "]"
        return src, None

    def keyed(self):
        """One ordering operator between the same key of each argument (a/2 < b/2, b/v >= a/v,
        a > b) over many records with equal keys: untraced, the sort reads each key once and
        orders the keys; traced, every comparison is a call. Now and then a record whose key
        the operator does not take (a float among integers, a none, a missing cell, a text of
        another type), which must leave every comparison to the calls. With /stable and `<`
        the order is also Python's stable sort by the key (texts compared without case)."""
        kind = self.r.choice(["records", "objects", "ints", "texts"])
        n = self.r.choice([2, 3, 9, 40, 200, 700])
        texts = kind == "texts" or (kind != "ints" and self.r.random() < 0.5)
        pool = ['"a"', '"A"', '"b"', '"ab"', '"aB"', '""', '"b "', '"ba"'] if texts else [str(k) for k in range(-3, 4)]
        keys = [self.r.choice(pool) for _ in range(n)]
        odd = self.r.random() < 0.2
        if odd:
            keys[self.r.randrange(n)] = self.r.choice(["2.5", "none", "%a", "<a>", "1", '"z"'])
        skip = kind in ("ints", "texts") and self.r.random() < 0.3
        if kind == "records":
            items = ["[" + str(i) + " " + k + "]" for i, k in enumerate(keys)]
            if odd and self.r.random() < 0.5:
                items[self.r.randrange(n)] = "[" + str(n) + "]"
            data, side = "[" + " ".join(items) + "]", "{}/2"
        elif kind == "objects":
            data = "reduce [" + " ".join("make object! [i: " + str(i) + " v: " + k + "]" for i, k in enumerate(keys)) + "]"
            side = "{}/v"
        elif skip:
            data, side = "[" + " ".join(k + " " + str(i) for i, k in enumerate(keys)) + "]", "{}"
        else:
            data, side = "[" + " ".join(keys) + "]", "{}"
        op = self.r.choice(["<", ">", "<=", ">="])
        left, right = ("a", "b") if self.r.random() < 0.6 else ("b", "a")
        refs = [x for x in ["/reverse", "/stable"] if self.r.random() < 0.4]
        if skip:
            refs.append("/skip")
        spec = self.r.choice(["[a b]", "[a b /local t]", "[a [block! object! integer! string!] b]"])
        src = ("sort" + "".join(refs) + "/compare " + data + (" 2" if skip else "") + " func " + spec + " ["
               + side.format(left) + " " + op + " " + side.format(right) + "]")
        expect = None
        if refs == ["/stable"] and op == "<" and left == "a" and not odd and kind in ("ints", "texts"):
            # f a b answers a < b with the second record first: stable ascending.
            value = (lambda k: k.strip('"').upper()) if texts else int
            expect = "[" + " ".join(sorted(keys, key=value)) + "]"
        return src, expect

    def modelled(self):
        body, order = self.r.choice(KEYED)
        kind = self.r.choice(["ints", "text", "hash"])
        n = self.r.choice([0, 1, 2, 5, 9])
        reverse = self.r.random() < 0.4
        refs = ("/reverse" if reverse else "") + ("/stable" if self.r.random() < 0.3 else "")
        if kind == "text":
            keys = self.r.sample("abcdefghijklmnop", n)
        else:
            keys = self.r.sample(range(-50, 50), n)
        out = sorted(keys, reverse=(order == "desc") != reverse)
        if kind == "text":
            data, expect = '"' + "".join(keys) + '"', '"' + "".join(out) + '"'
        else:
            inner = " ".join(str(k) for k in keys)
            want = " ".join(str(k) for k in out)
            data, expect = ("[" + inner + "]", "[" + want + "]") if kind == "ints" else \
                ("make hash! [" + inner + "]", "make hash! [" + want + "]")
        src = "sort" + refs + "/compare " + data + " func [a b /local t u] [" + body + "]"
        return src, expect


def main():
    seed = int(os.environ.get("KEL_SEED", random.randrange(1 << 30)))
    print(f"seed {seed}")
    gen = Gen(random.Random(seed))
    programs = [gen.program() for _ in range(PROGRAMS)]
    lines = [PRELUDE, "programs: ["] + ["{" + src + "}" for src, _ in programs] + ["]"]
    lines.append('n: 0 foreach p programs [n: n + 1 check n p] print "done"')
    with tempfile.TemporaryDirectory() as tmp:
        path = os.path.join(tmp, "sorts.kel")
        with open(path, "w") as f:
            f.write("\n".join(lines) + "\n")
        run = subprocess.run([KEL, path], capture_output=True, text=True, timeout=600)
        if os.environ.get("KEL_KEEP"):
            shutil.copy(path, os.environ["KEL_KEEP"])
    out = run.stdout + run.stderr
    failures = []
    if run.returncode != 0 or not out.rstrip().endswith("done") or "DIFF" in out:
        failures.append(f"exit {run.returncode}:\n" + out[-4000:])
    results = {}
    for line in run.stdout.splitlines():
        if line.startswith("R "):
            _, n, rest = line.split(" ", 2)
            results[int(n)] = rest
    for i, (src, expect) in enumerate(programs, 1):
        if expect is not None and results.get(i) != expect:
            failures.append(f"model {src}: got {results.get(i)} want {expect}")
    if failures:
        print("\n".join(failures[:20]))
        print(f"FAILED with seed {seed}")
        sys.exit(1)
    print(f"{PROGRAMS} sorts agree")


if __name__ == "__main__":
    main()
