#!/usr/bin/env python3
"""Big buffers gone unreached fill the address space before a collection is due.

A big buffer runs a collection only once those made since the last one pass the live data
measured then. With two thirds of the address space live, that allowance is more than the room
left, so the system refuses a big buffer while unreached ones still hold the rest: the refusal
must collect them and try again rather than raise no-memory. A build with AddressSanitizer cannot
run under a limit on the address space, so there the test has nothing to run.
"""
import sys

import limits

LIMIT_MB = 600

SCRIPT = """Kel []
g: copy []
try [forever [append g make binary! 10000000]]
k: length? g
remove/part g to integer! k / 3
recycle
e: try [loop 100 [make binary! 10000000] 'done]
print [k > 5 either error? e [e/id][e]]
"""


def main():
    kel = sys.argv[1]
    return limits.expect_lines(kel, SCRIPT, LIMIT_MB, ["true done"], timeout=120)


if __name__ == "__main__":
    sys.exit(main())
