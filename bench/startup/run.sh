#!/bin/bash
# Start-up time: the whole process running an empty script, best of N runs (default 20), beside
# Python 3 and Lua 5.4 doing nothing.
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
echo "python3 -c pass:    $(best "$python" -c pass)"
echo "lua5.4 -e '':       $(best "$lua" -e '')"
