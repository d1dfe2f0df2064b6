"""Running Kel as the user nobody, for the tests of files and folders this process may not use:
the superuser reads and writes everything, so as the superuser such a test hands the binary over
to nobody."""
import os
import shutil
import subprocess

NOBODY = ("setpriv", "--reuid=65534", "--regid=65534", "--clear-groups")


def prefix_or_skip(test, kel, why):
    """The command prefix to run `kel` without the superuser's rights: none for another user.
    Skips `test` (a unittest case) when it cannot be had; `why` says what the superuser could do."""
    if os.geteuid() != 0:
        return ()
    if not shutil.which("setpriv"):
        test.skipTest(f"the superuser {why}, and setpriv is missing")
    probe = subprocess.run([*NOBODY, kel], stdin=subprocess.DEVNULL, capture_output=True, timeout=60)
    if probe.returncode != 0:
        test.skipTest("the user nobody cannot run the binary from where it was built")
    return NOBODY
