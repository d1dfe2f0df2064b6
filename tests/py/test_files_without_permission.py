#!/usr/bin/env python3
"""Files and folders the process may not use give clear language errors or a failed answer, and
leave their content alone: reading, writing, appending, hashing, listing, sizing, deleting,
renaming, making a folder, and a program that call starts with such a file as its input or as
the program itself. size? of a file that cannot be opened answers none, as it does for a missing
one; it answered the size, which no read could then give. The superuser may do all of this, so
as the superuser the script runs as the user nobody."""
import os
import shutil
import subprocess
import sys
import tempfile

KEL = os.path.abspath(sys.argv[1]) if len(sys.argv) > 1 else "kel"
from as_nobody import NOBODY

SCRIPT = """Kel []
foreach code [
    [read %secret]
    [read/binary %secret]
    [read/lines %secret]
    [write %secret "x"]
    [write/append %secret "x"]
    [checksum %secret 'md5]
    [size? %secret]
    [size? %open.txt]
    [exists? %secret]
    [read %closed/]
    [exists? %closed/inside]
    [delete %secret]
    [rename %secret %moved]
    [make-dir %locked/new/]
    [write %locked/new.txt "x"]
    [call/wait %secret]
    [call/input/wait "cat" %secret]
][
    r: try code
    print [mold/only code "=>" either error? r [reduce [r/type r/id]][mold :r]]
]
"""

EXPECTED = """read %secret => access cannot-open
read/binary %secret => access cannot-open
read/lines %secret => access cannot-open
write %secret "x" => access cannot-open
write/append %secret "x" => access cannot-open
checksum %secret 'md5 => access cannot-open
size? %secret => none
size? %open.txt => 4
exists? %secret => true
read %closed/ => access cannot-open
exists? %closed/inside => false
delete %secret => false
rename %secret %moved => false
make-dir %locked/new/ => access no-create
write %locked/new.txt "x" => access cannot-open
call/wait %secret => -1
call/input/wait "cat" %secret => -1
""".splitlines()


def main():
    prefix = ()
    if os.geteuid() == 0:
        if not shutil.which("setpriv"):
            print("skipped: the superuser may use every file, and setpriv is missing")
            return 0
        prefix = NOBODY
    # The folder is the caller's: nobody must be able to reach it, so it lives under /tmp.
    folder = tempfile.mkdtemp(prefix="kel-perm-", dir="/tmp")
    try:
        os.chmod(folder, 0o755)
        with open(os.path.join(folder, "secret"), "w") as f:
            f.write("kept")
        os.chmod(os.path.join(folder, "secret"), 0o000)
        with open(os.path.join(folder, "open.txt"), "w") as f:
            f.write("open")
        os.chmod(os.path.join(folder, "open.txt"), 0o644)
        os.mkdir(os.path.join(folder, "closed"))
        with open(os.path.join(folder, "closed", "inside"), "w") as f:
            f.write("x")
        os.chmod(os.path.join(folder, "closed"), 0o000)
        os.mkdir(os.path.join(folder, "locked"), 0o555)
        os.chmod(os.path.join(folder, "locked"), 0o555)
        script = os.path.join(folder, "s.kel")
        with open(script, "w") as f:
            f.write(SCRIPT)
        os.chmod(script, 0o644)
        if prefix:
            probe = subprocess.run([*prefix, KEL, script], stdin=subprocess.DEVNULL, capture_output=True,
                                   cwd=folder, timeout=60)
            if probe.returncode != 0 and not probe.stdout:
                print("skipped: the user nobody cannot run the binary from where it was built")
                return 0
        run = subprocess.run([*prefix, KEL, script], stdin=subprocess.DEVNULL, capture_output=True, cwd=folder,
                             env=dict(os.environ, HOME=folder), timeout=60)
        lines = run.stdout.decode(errors="replace").splitlines()
        os.chmod(os.path.join(folder, "secret"), 0o600)
        with open(os.path.join(folder, "secret")) as f:
            kept = f.read()
        if run.returncode != 0 or lines != EXPECTED or kept != "kept":
            print("status", run.returncode, "content", repr(kept))
            print("\n".join(lines), run.stderr.decode(errors="replace"))
            return 1
        print("ok")
        return 0
    finally:
        for root, dirs, _ in os.walk(folder):
            for d in dirs:
                os.chmod(os.path.join(root, d), 0o755)
        shutil.rmtree(folder, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
