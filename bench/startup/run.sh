#!/bin/bash
# Start-up time: the whole process running an empty script and one that prints a line, best of N
# runs (default 20), beside Python 3 and Lua 5.4 doing nothing; then, under valgrind when it is
# there, the instructions each Kel run takes (steadier than times on a shared machine).
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
root="$(cd "$here/../.." && pwd)"
source "$(cd "$(dirname "$0")/.." && pwd)/compared.sh"
build="${BUILD:-$root/build}"
runs="${1:-20}"
best() {
    "$python" - "$runs" "$@" <<'PY'
import subprocess, sys, time
runs, cmd = int(sys.argv[1]), sys.argv[2:]
times = []
for _ in range(runs):
    t = time.perf_counter()
    subprocess.run(cmd, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, check=True)
    times.append(time.perf_counter() - t)
print(f"{min(times) * 1000:.1f} ms")
PY
}
echo "kel (empty script): $(best "$build/kel" "$here/empty.kel")"
echo "kel (print 1):      $(best "$build/kel" "$here/print.kel")"
echo "python3 -c pass:    $(best "$python" -c pass)"
echo "lua5.4 -e '':       $(best "$lua" -e '')"
if command -v valgrind >/dev/null; then
    for script in empty print; do
        n="$(valgrind --tool=callgrind --callgrind-out-file=/dev/null "$build/kel" "$here/$script.kel" 2>&1 >/dev/null |
            sed -n 's/.*Collected : *//p')"
        echo "kel ($script.kel) instructions: $n"
    done
fi
