#!/bin/bash
# Runs the workload programs (bench/work/NAME.kel beside NAME.py and NAME.lua) with Kel, Python 3
# and Lua 5.4, checks that the three print the same, and writes the best wall times into the
# "Workloads" section of bench/RESULTS.md (other sections stay as they are). The input files are
# made once by gen_data.py into the build folder and handed to every program as its argument.
#
#   bench/work/run.sh [runs] [NAME...]   runs: timed runs per program and language (default 5)
#
# BUILD names the build folder (default: build). KEL_BEFORE names another kel binary (an older
# build) whose times fill a "Kel before" column, run in the same rounds. The table is written only
# when every program ran.
set -euo pipefail

here="$(cd "$(dirname "$0")" && pwd)"
root="$(cd "$here/../.." && pwd)"
build="$(cd "${BUILD:-$root/build}" && pwd)"
runs="${1:-5}"
shift || true

kel="$build/kel"
[ -x "$kel" ] || { echo "no $kel: build first" >&2; exit 1; }
source "$(cd "$(dirname "$0")/.." && pwd)/compared.sh"

data="$build/work-data"
"$python" "$here/gen_data.py" "$data"

before="${KEL_BEFORE:+$(realpath "$KEL_BEFORE")}"
"$python" - "$here" "$runs" "$kel" "$before" "$python" "$lua" "$data" "$@" <<'PY'
import os, re, subprocess, sys, time

here, runs, kel, before, python, lua, data = sys.argv[1:8]
runs = int(runs)
only = sys.argv[8:]
programs = [
    ("wordfreq", "word frequencies of a 5 MB text in a map"),
    ("strbuild", "a 3.5 MB string appended piece by piece; 3e5 pieces joined"),
    ("csvsum", "a 4.6 MB CSV-like file read line by line, columns summed"),
    ("sortrec", "1e5 records sorted by a field, with /skip and with a comparison function"),
    ("tokenize", "a tokenizer with parse over 1 MB of expressions"),
    ("treewalk", "ten depth-first walks of a nested block tree of 37,556 leaves"),
    ("objects", "1e5 objects moved ten steps, fields read and set through paths"),
    ("numfmt", "2e5 lines of integers, floats and padded money-like numbers formatted"),
]
if only:
    programs = [p for p in programs if p[0] in only]
languages = [("Kel before", lambda p: [before, p + ".kel", data])] if before else []
languages += [("Kel", lambda p: [kel, p + ".kel", data]),
              ("Python 3", lambda p: [python, p + ".py", data]),
              ("Lua 5.4", lambda p: [lua, p + ".lua", data])]


def once(cmd):
    start = time.perf_counter()
    r = subprocess.run(cmd, capture_output=True, text=True, cwd=here)
    seconds = time.perf_counter() - start
    if r.returncode != 0:
        sys.exit(f"{' '.join(cmd)} failed ({r.returncode}): {r.stderr.strip()}{r.stdout.strip()}")
    return seconds, r.stdout.strip()


rows = []
for name, what in programs:
    best, outputs = {}, {}
    # Rounds run every language in turn, so that all share the machine's load alike.
    for _ in range(runs):
        for lang, cmd in languages:
            seconds, outputs[lang] = once(cmd(os.path.join(here, name)))
            best[lang] = min(best.get(lang, seconds), seconds)
    if len(set(outputs.values())) != 1:
        sys.exit(f"{name}: the languages print different results: {outputs}")
    print(f"{name:9} " + " ".join(f"{lang} {best[lang] * 1000:7.0f} ms" for lang, _ in languages), flush=True)
    rows.append((name, what, best))

if only:
    sys.exit(0)
names = [lang for lang, _ in languages]
lines = ["| program | " + " | ".join(names) + " | Kel / Python | Kel / Lua |",
         "|" + "---|" * (len(names) + 3)]
for name, what, best in rows:
    lines.append(f"| {name} ({what}) | " + " | ".join(f"{best[n] * 1000:.0f} ms" for n in names)
                 + f" | {best['Kel'] / best['Python 3']:.2f} | {best['Kel'] / best['Lua 5.4']:.2f} |")
section = "\n".join([
    "## Workloads",
    "",
    "`bench/work/run.sh` runs `bench/work/NAME.kel` with `kel` and the same programs written for "
    f"Python 3 and Lua 5.4 on the same input files (made by `bench/work/gen_data.py`), best wall "
    f"time of {runs} runs each, start-up included, release build. All three must print the same. "
    "A ratio below 1 means Kel is the faster. Figures from a shared machine: runs differ by up "
    "to a third."
    + (" `Kel before` is the build named by KEL_BEFORE, run in the same rounds." if before else ""),
    "",
    *lines,
    "",
])
sys.path.insert(0, os.path.dirname(here))
from results_md import write_section
write_section("Workloads", section)
PY
