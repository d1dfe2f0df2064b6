#!/usr/bin/env python3
"""A sort short of memory for its key records sorts in place.

Sorting integers (or texts) by key records needs a buffer of 16 bytes a record besides the block.
When the address space had room for the block but not for that buffer, the sort raised no-memory,
though sorting the records where they are needs no memory at all; with less room still, the copy
of the records was refused first and the sort went the in-place way and succeeded. Now the key
buffer refused falls back the same way. Under a range of limits on the address space, every run
that could make the block must sort it, by the default order and by a comparison function. A build
with AddressSanitizer cannot run under a limit, so there the test has nothing to run.
"""
import sys

import limits

N = 8000000

SCRIPT = f"""Kel []
b: make block! {N} repeat i {N} [append b {N} - i]
print "made"
foreach code [[sort b] [sort/compare b func [x y] [x > y]]] [
    e: try code
    print either error? e [e/id] [reduce [first b last b]]
]
"""

SORTED = ["made", f"0 {N - 1}", f"{N - 1} 0"]


def main():
    kel = sys.argv[1]
    if limits.skip_sanitizer_build(kel):
        return 0
    failed = False
    made = 0
    for megabytes in range(300, 1001, 50):
        run = limits.run_limited(kel, SCRIPT, megabytes, timeout=120)
        lines = run.stdout.splitlines()
        if lines[:1] != ["made"]:
            continue  # no room for the block itself: nothing to sort
        made += 1
        if run.returncode != 0 or lines != SORTED:
            print(megabytes, "MB: status", run.returncode, "stdout", lines, "stderr", run.stderr[-300:])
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
