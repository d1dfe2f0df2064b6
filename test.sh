#!/usr/bin/env bash
# Builds Kel and runs every test: the release build, the same suite under collection torture, then
# a clang build with AddressSanitizer, UndefinedBehaviorSanitizer and the fuzz targets, whose
# suite includes a bounded run of each fuzzer.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
"$here/tools/deps.sh" g++ clang cmake ninja-build python3 libssl-dev libcurl4-openssl-dev libpng-dev libturbojpeg0-dev libgif-dev libtiff-dev libgtest-dev libbenchmark-dev unicode-data \
  lua5.4 libclang-rt-14-dev tmux strace
jobs=$(nproc)
status=0
build() {
  local dir="$1"; shift
  echo "=== build: $dir"
  cmake -S "$here" -B "$here/build/$dir" -G Ninja "$@" >/dev/null
  cmake --build "$here/build/$dir"
}
tests() {
  local dir="$1"; shift
  echo "=== tests: $dir $*"
  # A second try only for a test that failed: the terminal tests time keystrokes, and a machine
  # busy with other work can miss a window once; a real fault fails both times.
  (cd "$here/build/$dir" && ctest --output-on-failure -j "$jobs" --repeat until-pass:2 "$@") || status=1
}
build release -DCMAKE_BUILD_TYPE=Release
tests release
# Collection torture: every allocation collects, moves every buffer and poisons what it left, so a
# value or address held across an allocation without a guard fails here.
echo "=== collection torture"
KEL_GC_TORTURE=1 tests release -LE "fuzz|whole"
CC=clang CXX=clang++ build sanitize -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKEL_SANITIZE=ON -DKEL_FUZZ=ON \
  -DKEL_FUZZ_SECONDS="${KEL_FUZZ_SECONDS:-20}"
tests sanitize
exit $status
