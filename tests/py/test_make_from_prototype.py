#!/usr/bin/env python3
"""Random prototypes: make gives the new object its own series and shares only what it should.

Each program makes a prototype from a random mix of fields (numbers, words, none, unset, blocks
holding series, parens, paths, texts of each kind, binary, vector, image, hash, map, bitset,
objects, functions, change handlers), now and then itself made from another prototype, then an
object from it with a spec that is empty, sets fields, adds fields, changes a field's series in
place or stores through self. Every field of the new object is then changed in place (a block's
first series too). The prototype must come out unchanged except in its map!, object! and bitset!
fields, which make shares; no series field of the new object may be the prototype's own; a
function field of either object must read that object's fields.

The random seed is printed so that a failure can be replayed with KEL_SEED.
"""
import os
import random
import re
import subprocess
import sys
import tempfile

KEL = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "..", "..", "build", "release", "kel")
# Collection torture makes every allocation a collection: one batch there.
BATCHES = int(os.environ.get("KEL_MAKE_BATCHES", "1" if os.environ.get("KEL_GC_TORTURE", "0") != "0" else "4"))
PER_BATCH = 150

VALUES = ["1", "2.5", "-3", "10%", "1x2", "1.2.3", "'w", "quote :g", "/r", "#iss", '#"c"', "none", "true",
          "[1 2]", '[[1] "s"]', "[a b f0]", "[]", "quote (1 2)", "'a/b", "quote a/b:", '"s"', '""', "%file",
          "http://u", "<tag>", "a@b.c", "@ref", "#{0102}", "#{}", "make vector! [1 2 3]", "make hash! [a 1]",
          "make map! [a 1]", 'make object! [x: [1] y: "s"]', "func [] [f0]", "does [append [] 1]",
          "make image! 1x1", "make bitset! #{80}", '[#{01} "t" [x]]', 'copy/part "abc" 2']
SHARED = ("map!", "object!", "bitset!")

PRELUDE = r"""Kel []
; Changes v in place where its type allows it, a block's first series too.
mutate: func [v [any-type!]] [
    case [
        unset? get/any 'v [none]
        object? :v [set in v first words-of v 99]
        map? :v [put v 'zz 1]
        hash? :v [append v [zz 1]]
        image? :v [poke v 1 1.2.3]
        vector? :v [poke v 1 99]
        binary? :v [append v #{FF}]
        bitset? :v [append v "z"]
        any-string? :v [append v "z"]
        any-block? :v [
            if all [not empty? v any-block? first v] [append first v 98]
            if all [not empty? v any-string? first v] [append first v "q"]
            append v 97]
    ]
]
shape: func [v [any-type!]] [either unset? get/any 'v ["unset"] [mold/all/flat get/any 'v]]
fields: func [o /local out] [
    out: copy []
    foreach w words-of o [repend/only out [w mold type? get/any in o w shape get/any in o w]]
    out
]
; A function field whose body is [f0] reads its own object's f0.
reads-own: func [o /local bad] [
    bad: copy []
    foreach w words-of o [
        if all [function? get/any in o w [f0] = body-of get in o w value? in o 'f0 not function? get in o 'f0] [
            unless equal? shape do reduce [get in o w] shape get in o 'f0 [append bad w]
        ]
    ]
    bad
]
run: func [proto-spec more unsets make-spec /local p n before after shared changed] [
    p: make object! proto-spec
    if more [p: make p more]
    foreach w unsets [unset in p w]
    before: fields p
    n: make p make-spec
    shared: copy []
    foreach w words-of p [
        if all [value? in p w value? in n w any [series? get in p w object? get in p w]
            same? get in p w get in n w] [append shared mold type? get in p w]
    ]
    foreach w words-of n [attempt [mutate get/any in n w]]
    after: fields p
    changed: copy []
    repeat i length? before [
        unless equal? pick before i pick after i [append changed second pick before i]
    ]
    print mold/flat reduce ['shared shared 'changed changed 'own reads-own n 'proto reads-own p]
]
"""


def field_spec(rng, prefix, count):
    names = [f"{prefix}{i}" for i in range(count)]
    spec = " ".join(f"{n}: {rng.choice(VALUES)}" for n in names)
    if rng.random() < 0.1:
        spec += " on-change*: func [w o n] [none]"
    if rng.random() < 0.1:
        spec += " on-deep-change*: func [o w t a n i p] [none]"
    return names, spec


def program(rng):
    names, spec = field_spec(rng, "f", rng.choice([1, 2, 3, 5, 8, 12]))
    more = "none"
    if rng.random() < 0.2:
        # A prototype made from another, with fields of its own.
        extra, more_spec = field_spec(rng, "g", rng.choice([1, 2, 4]))
        names += extra
        more = "[" + more_spec + "]"
    unsets = [n for n in names if rng.random() < 0.1]
    changes = []
    for _ in range(rng.choice([0, 0, 1, 2, 3])):
        r = rng.random()
        f = rng.choice(names)
        if r < 0.3:
            changes.append(f"{f}: {rng.choice(VALUES)}")
        elif r < 0.5:
            changes.append(f"new{rng.randrange(3)}: {rng.choice(VALUES)}")
        elif r < 0.7:
            changes.append(f"attempt [mutate get/any '{f}]")
        elif r < 0.8:
            changes.append(f"{f}: attempt [copy {f}]")
        else:
            changes.append(f"self/{f}: 5")
    return f"run [{spec}] {more} [{' '.join(unsets)}] [{' '.join(changes)}]"


def check(line):
    """The faults one result line shows: prototype fields that changed or are shared and should not."""
    m = re.match(r"\[shared \[(.*?)\] changed \[(.*?)\] own \[(.*?)\] proto \[(.*?)\]\]$", line)
    if not m:
        return ["unreadable: " + line[:200]]
    faults = []
    for kind, found in (("shared", m.group(1)), ("changed", m.group(2))):
        bad = [t for t in re.findall(r'"([a-z-]+!)"', found) if t not in SHARED]
        if bad:
            faults.append(f"{kind} {bad}")
    if m.group(3) or m.group(4):
        faults.append(f"functions reading another object's fields: {m.group(3)} / {m.group(4)}")
    return faults


def main():
    seed = int(os.environ.get("KEL_SEED", random.randrange(1 << 30)))
    print(f"seed {seed}")
    rng = random.Random(seed)
    failures = 0
    checked = 0
    with tempfile.TemporaryDirectory() as tmp:
        for batch in range(BATCHES):
            programs = [program(rng) for _ in range(PER_BATCH)]
            text = PRELUDE + "".join(f"print {{== {i}}} print try [{p} {{ok}}]\n" for i, p in enumerate(programs))
            text += 'print "done"\n'
            path = os.path.join(tmp, f"batch{batch}.kel")
            with open(path, "w") as f:
                f.write(text)
            run = subprocess.run([KEL, path], capture_output=True, text=True, timeout=600)
            out = run.stdout + run.stderr
            if run.returncode != 0 or not out.rstrip().endswith("done"):
                failures += 1
                print(f"batch {batch} (exit {run.returncode}):")
                print(out[-4000:])
                continue
            current = None
            for line in out.splitlines():
                if line.startswith("== "):
                    current = int(line[3:])
                elif line.startswith("[shared"):
                    checked += 1
                    faults = check(line)
                    if faults:
                        failures += 1
                        print(f"batch {batch} program {current}: {programs[current]}")
                        print("  " + "; ".join(faults))
    # Most programs get as far as the check (a field that refuses a change is left alone).
    if checked < BATCHES * PER_BATCH // 2:
        print(f"only {checked} programs reached the check")
        failures += 1
    if failures:
        print(f"FAILED with seed {seed}")
        sys.exit(1)
    print(f"{checked} objects made from prototypes share only maps, objects and bitsets with them")


if __name__ == "__main__":
    main()
