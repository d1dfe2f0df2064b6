#!/usr/bin/env python3
"""An error no try catches is reported the same way whether the code ran by the interpreter's
shortcuts or, under do/trace, by its general path: the same standard output before it, the same
report (message, Where, Near, Stack) and the same exit status. Each snippet raises from code the
shortcuts take: a frameless statement in a loop, a loop condition, an operator answered inline, an
object's field or a block's cell read without the path walk, any/all answered without the call, a
routine or a function called the plain way."""
import os
import subprocess
import sys
import tempfile

KEL = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "..", "..", "build", "release", "kel")

SNIPPETS = [
    'x: "a" loop 2 [x: x + 1]',
    'x: 1 y: 0 while [x < 5] [x: x / y]',
    'x: 0 y: "s" while [x < y] [x: x + 1]',
    'o: make object! [a: "s"] loop 2 [o/a: o/a + 1]',
    'b: [1 "s"] loop 2 [x: b/2 + 1]',
    'x: 1 if all [x > "s"] [1]',
    'x: 1 if any [none x > none] [1]',
    'x: 0 f: does [loop 2 [x: x + (1 / x)]] f',
    'x: 2147483647 loop 1 [x: x * 2 print x x: x + "s"]',
    'g: func [n] [n / 0] f: func [n] [loop 2 [print n n: n + g n]] f 1',
    'o: make object! [a: 1 m: func [] [a: a + none]] o/m',
    'x: [1] loop 2 [y: block? x y: length? x + 1]',
    'unset \'y x: 1 loop 2 [x: x + y]',
    'f: func [a] [[a + 1]] b: f 1 loop 1 [do b]',
    'x: 0 loop 3 [x: x + 1 if x = 2 [x: 1 / 0] print x]',
    'p: make object! [a: 1] q: make object! [b: 2] o: p loop 2 [print o/a o: q]',
]


def run(path, text):
    with open(path, "w") as f:
        f.write(text)
    proc = subprocess.run([KEL, path], capture_output=True, timeout=100)
    return proc.returncode, proc.stdout.decode("utf-8", "replace"), proc.stderr.decode("utf-8", "replace")


def main():
    failures = 0
    with tempfile.TemporaryDirectory() as tmp:
        path = os.path.join(tmp, "s.kel")
        for snippet in SNIPPETS:
            plain = run(path, "Kel []\n" + snippet + "\n")
            traced = run(path, "Kel []\nquiet: func [event code offset value ref frame] [[] none]\n"
                         "do/trace [" + snippet + "] :quiet\n")
            if plain != traced or plain[0] != 1 or "*** Near :" not in plain[1] + plain[2]:
                failures += 1
                print(f"DIFF {snippet}\n  untraced: {plain!r}\n  traced:   {traced!r}")
    if failures:
        sys.exit(1)
    print(f"{len(SNIPPETS)} reports agree")


if __name__ == "__main__":
    main()
