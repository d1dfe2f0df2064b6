# Sourced by the benchmark runners: installs the interpreters Kel is compared with, from Debian's
# packages, and sets `python` and `lua` to them. They are called by their packaged paths: a
# python3 found first on PATH may be a version manager's shim, whose own start-up (a shell
# script) would be timed as Python's.
"$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)/tools/deps.sh" python3 lua5.4
python=/usr/bin/python3
lua=/usr/bin/lua5.4
[ -x "$python" ] || python="$(command -v python3)"
[ -x "$lua" ] || lua="$(command -v lua5.4)"
