#!/usr/bin/env python3
"""Reading and loading a large file leave no memory behind once their values are collected.

After a 10 MB file was read, the C library mapped large blocks only from 10 MB up, so the staging
copy of a load of it came from the heap proper and stayed there; the lexer's value buffer was kept
at its peak, and so were the node table's pages of the dropped values: 21 MB stayed resident after
the values were dropped and collected. The script reads and loads the file twice, checks the
values, and prints how far the resident memory is above where it started. A build with a
sanitizer has an allocator of its own (its quarantine holds freed blocks), so there only the values
are checked; collection torture is left out, since it would collect at each of the million
allocations of the load.
"""
import os
import subprocess
import sys
import tempfile

import limits

SCRIPT = """Kel []
resident: func [/local s v][
    s: read %/proc/self/status
    parse s [thru "VmRSS:" copy v to "kB" to end]
    1024 * to integer! trim v
]
file: to-kel-file system/options/args/1
line: {print [count: 12345 "a string" [nested block of words] 3.25 word/path]^/}
text: make string! 10000000
while [10000000 > length? text] [append text line]
write file text
lines: (length? text) / length? line
text: none
recycle
base: resident
loop 2 [
    x: read file
    print ["read:" (lines * length? line) = length? x]
    x: none
    recycle
    x: load file
    print ["load:" (2 * lines) = length? x  mold/flat first x]
    x: none
    recycle
]
print ["above the start:" to integer! (resident - base) / 100000]
"""

BOUND_MB = 4


def main():
    kel = sys.argv[1]
    with tempfile.TemporaryDirectory() as folder:
        script = os.path.join(folder, "load.kel")
        with open(script, "w") as f:
            f.write(SCRIPT)
        run = subprocess.run([kel, script, os.path.join(folder, "large.kel")], capture_output=True, text=True,
                             timeout=240, env=dict(limits.without_torture(), HOME=folder))
    lines = run.stdout.splitlines()
    values = ["read: true", "load: true print"] * 2
    ok = run.returncode == 0 and len(lines) == 5 and lines[:4] == values
    if ok and not limits.sanitizer_build(kel):
        tenths = int(lines[4].split(":")[1])
        ok = tenths < BOUND_MB * 10
    if not ok:
        print("status", run.returncode, "stdout", run.stdout, "stderr", run.stderr)
        return 1
    print("ok", lines[4], "(tenths of MB)")
    return 0


if __name__ == "__main__":
    sys.exit(main())
