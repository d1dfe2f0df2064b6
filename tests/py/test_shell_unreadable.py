#!/usr/bin/env python3
"""Folder listings and cd where permissions get in the way: a folder that cannot be read gives the
read error and leaves the active folder as it was, while entries that cannot be read are still
listed by name."""
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

from as_nobody import prefix_or_skip

KEL = sys.argv[1] if len(sys.argv) > 1 else "kel"

class Unreadable(unittest.TestCase):
    def setUp(self):
        self.prefix = prefix_or_skip(self, KEL, "reads every folder")
        self.dir = tempfile.mkdtemp(prefix="kel-shell-")
        os.chmod(self.dir, 0o755)
        # The folder listed is not the home, where the console may make its settings folder.
        self.area = os.path.join(self.dir, "area")
        os.mkdir(self.area, 0o755)
        os.mkdir(os.path.join(self.area, "locked"), 0o000)
        open(os.path.join(self.area, "plain.txt"), "w").close()
        secret = os.path.join(self.area, "secret.txt")
        open(secret, "w").close()
        os.chmod(secret, 0o000)

    def tearDown(self):
        os.chmod(os.path.join(self.area, "locked"), 0o755)
        shutil.rmtree(self.dir, ignore_errors=True)

    def run_script(self, body):
        script = os.path.join(self.dir, "run.kel")
        with open(script, "w") as f:
            f.write("Kel []\ncd area\n" + body)
        os.chmod(script, 0o644)
        env = dict(os.environ, HOME=self.dir)
        env.pop("COLUMNS", None)
        proc = subprocess.run([*self.prefix, KEL, script], capture_output=True, env=env,
                              timeout=60)
        self.assertEqual(proc.returncode, 0, proc.stdout + proc.stderr)
        return proc.stdout.decode()

    def test_entries_that_cannot_be_read_are_listed(self):
        out = self.run_script("ll %./\n")
        names = sorted(line.strip() for line in out.splitlines())
        self.assertEqual(names, ["locked/", "plain.txt", "secret.txt"])

    def test_a_folder_that_cannot_be_read(self):
        out = self.run_script(
            "foreach code [[ls locked] [ll %locked/] [cd locked]] [\n"
            "    err: try code\n"
            "    print [mold code err/type err/id]\n"
            "]\n"
            "print last split-path system/options/path\n")
        self.assertEqual(out.splitlines(), [
            "[ls locked] access cannot-open",
            "[ll %locked/] access cannot-open",
            "[cd locked] access cannot-open",
            "area/",
        ])


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1])
