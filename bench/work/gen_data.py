"""Writes the input files of the workload programs into the folder named on the command line:
words.txt (about 5 MB of words from a Zipf-like vocabulary), records.csv (a header and 200,000
rows of id, name, quantity, price) and code.txt (about 1 MB of expression-like source text).
The same seed gives the same files every time."""
import os, random, sys

out = sys.argv[1]
os.makedirs(out, exist_ok=True)
rng = random.Random(19650218)
letters = "abcdefghijklmnopqrstuvwxyz"

def word():
    return "".join(rng.choice(letters) for _ in range(rng.randint(2, 8)))

vocabulary = list(dict.fromkeys(word() for _ in range(30000)))
weights = [1.0 / (rank + 1) for rank in range(len(vocabulary))]

path = os.path.join(out, "words.txt")
if not os.path.exists(path):
    lines, size = [], 0
    while size < 5_000_000:
        line = " ".join(rng.choices(vocabulary, weights, k=12))
        lines.append(line)
        size += len(line) + 1
    open(path, "w").write("\n".join(lines))

path = os.path.join(out, "records.csv")
if not os.path.exists(path):
    rows = ["id,name,quantity,price"]
    for i in range(1, 200001):
        rows.append(f"{i},{word()},{rng.randint(1, 500)},{rng.randint(1, 99999) / 100:.2f}")
    open(path, "w").write("\n".join(rows) + "\n")

path = os.path.join(out, "code.txt")
if not os.path.exists(path):
    ops = ["+", "-", "*", "/", "=", "(", ")", ";", "<", ">"]
    lines, size = [], 0
    while size < 1_000_000:
        parts = []
        for _ in range(rng.randint(3, 12)):
            kind = rng.random()
            if kind < 0.4:
                parts.append(rng.choice(letters) + str(rng.randint(0, 99)) if rng.random() < 0.3 else word())
            elif kind < 0.7:
                parts.append(str(rng.randint(0, 99999)))
            else:
                parts.append(rng.choice(ops))
        line = parts[0]
        for prev, part in zip(parts, parts[1:]):
            # Apart from an operator a token may touch its neighbour.
            touching = prev in ops or part in ops
            line += (rng.choice(("", " ")) if touching else " ") + part
        lines.append(line)
        size += len(line) + 1
    open(path, "w").write("\n".join(lines) + "\n")
