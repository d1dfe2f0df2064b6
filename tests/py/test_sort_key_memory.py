#!/usr/bin/env python3
"""A sort short of memory for its key records sorts in place.

Sorting integers (or texts) by key records needs a buffer of 16 bytes a record besides the block,
a copy of the records to place them from, and for /stable the merge area of the key records.
When the address space had room for the block but not for the key buffer, the sort raised
no-memory, though sorting the records where they are needs no memory at all; with less room still,
the copy was refused first and the sort went the in-place way and succeeded. A stable sort whose
merge area was refused raised no-memory as well, where the stable sort of the records themselves
had room. Now each refusal falls back to the sort without keys. Under a range of limits on the
address space, every run that could make the block must sort it, by the default order and by a
comparison function; a stable one wherever the same block with a float in front of it, which has
no keys to sort by, is sorted stably. A build with AddressSanitizer cannot run under a limit, so
there the test has nothing to run.
"""
import sys

import limits

N = 8000000
LIMITS = range(300, 901, 50)


def script(codes, first=""):
    return f"""Kel []
b: make block! {N + 1} {first}repeat i {N} [append b {N} - i]
print "made"
foreach code [{" ".join("[" + c + "]" for c in codes)}] [
    e: try code
    print either error? e [e/id] ["sorted"]
]
"""


def outcome(kel, text, megabytes):
    """The lines after "made", or None when there was no room for the block itself."""
    run = limits.run_limited(kel, text, megabytes, timeout=120)
    lines = run.stdout.splitlines()
    if lines[:1] != ["made"]:
        return None
    if run.returncode != 0:
        return ["status %d: %s" % (run.returncode, run.stderr[-300:])]
    return lines[1:]


def main():
    kel = sys.argv[1]
    if limits.skip_sanitizer_build(kel):
        return 0
    unstable = script(["sort b", "sort/compare b func [x y] [x > y]"])
    stable = script(["sort/stable b", "sort/stable/compare b func [x y] [x > y]"])
    keyless = script(["sort/stable b"], first="append b 0.5 ")
    failed = False
    made = 0
    for megabytes in LIMITS:
        got = outcome(kel, unstable, megabytes)
        if got is None:
            continue
        made += 1
        if got != ["sorted", "sorted"]:
            print(megabytes, "MB, unstable:", got)
            failed = True
        if outcome(kel, keyless, megabytes) == ["sorted"]:
            got = outcome(kel, stable, megabytes)
            if got != ["sorted", "sorted"]:
                print(megabytes, "MB, stable:", got)
                failed = True
    if not made:
        print("no limit left room for the block")
        failed = True
    if failed:
        return 1
    print("ok")
    return 0


if __name__ == "__main__":
    sys.exit(main())
