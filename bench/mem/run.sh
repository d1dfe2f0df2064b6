#!/bin/bash
# Memory use of the workloads of mem.kel, mem.py and mem.lua (the same values built the same way
# in Kel, Python 3 and Lua 5.4). Prints a Markdown table: per workload and language the resident
# memory the value added (KiB after minus KiB before it was built), that per value in bytes, and
# the process's peak resident memory; the churn, drop and pause rows add their own figures.
#
#   bench/mem/run.sh [workload ...]     default: all of them
#
# BUILD names the build folder (default: build/release); KEL_BEFORE, a second kel binary to run
# beside it (a column "Kel before").
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
root="$(cd "$here/../.." && pwd)"
build="${BUILD:-$root/build/release}"
source "$(cd "$(dirname "$0")/.." && pwd)/compared.sh"

workloads=("$@")
[ ${#workloads[@]} -gt 0 ] || workloads=(ints strings map objects nested text binary churn drop pause)
count() {
    case "$1" in
        objects) echo 100000 ;; text) echo 10000000 ;; binary) echo 100000000 ;;
        churn) echo 2000000 ;; pause) echo 100000 ;; *) echo 1000000 ;;
    esac
}
langs=("Kel:$build/kel $here/mem.kel")
[ -n "${KEL_BEFORE:-}" ] && langs=("Kel before:$KEL_BEFORE $here/mem.kel" "${langs[@]}")
langs+=("Python 3:$python $here/mem.py" "Lua 5.4:$lua $here/mem.lua")

echo "| workload | language | added KiB | bytes per value | peak KiB | other |"
echo "|---|---|---|---|---|---|"
for w in "${workloads[@]}"; do
    n="$(count "$w")"
    for entry in "${langs[@]}"; do
        name="${entry%%:*}"
        # shellcheck disable=SC2086
        read -r _ c before after peak extra <<<"$(${entry#*:} "$w" "$n" | tr '\t' ' ')"
        per=$(( (after - before) * 1024 / c ))
        case "$w" in
            churn) other="KiB at a tenth: $extra" ;;
            drop) set -- $extra; other="KiB with the value: $1, after dropping it and collecting: $2" ;;
            pause) set -- $extra; other="collection: $1 s, again: $2 s" ;;
            text) other="$extra values" ;;
            *) other="" ;;
        esac
        echo "| $w ($c) | $name | $((after - before)) | $per | $peak | $other |"
    done
done
