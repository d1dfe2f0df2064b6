#!/usr/bin/env python3
"""Folder listings at console widths no terminal reports: a one-column listing pads each name to
the width, so a width set near the top of the integer range must be held to what a terminal can
have (65535 columns) instead of padding every line to gigabytes or running out of memory."""
import os
import shutil
import subprocess
import sys
import tempfile
import time
import unittest

KEL = sys.argv[1] if len(sys.argv) > 1 else "kel"
WIDEST = 65535


class WideConsole(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="kel-wide-")
        os.mkdir(os.path.join(self.dir, "area"))
        for name in ["a.txt", "bb.txt"]:
            open(os.path.join(self.dir, "area", name), "w").close()

    def tearDown(self):
        shutil.rmtree(self.dir, ignore_errors=True)

    def listing(self, width, command):
        script = os.path.join(self.dir, "run.kel")
        with open(script, "w") as f:
            f.write(f"Kel []\nsystem/console/size/x: {width}\n{command} %area/\nprint \"done\"\n")
        env = dict(os.environ, HOME=self.dir)
        env.pop("COLUMNS", None)
        started = time.monotonic()
        proc = subprocess.run([KEL, script], capture_output=True, env=env, cwd=self.dir, timeout=60)
        self.assertEqual(proc.returncode, 0, proc.stdout[:500] + proc.stderr)
        self.assertLess(time.monotonic() - started, 10)
        lines = proc.stdout.decode().split("\n")
        self.assertEqual(lines[-2:], ["done", ""])
        return lines[:-2]

    def test_one_column_pads_to_the_widest_terminal_at_most(self):
        for width in [2147483647, 1000000000, WIDEST + 1]:
            with self.subTest(width=width):
                lines = self.listing(width, "ll")
                self.assertEqual(sorted(line.strip() for line in lines), ["a.txt", "bb.txt"])
                for line in lines:
                    # A tab, the name padded to the limit less one, and a space.
                    self.assertEqual(len(line), 1 + (WIDEST - 13 - 1) + 1)

    def test_widths_a_terminal_can_have_are_kept(self):
        lines = self.listing(200, "ll")
        self.assertEqual([len(line) for line in lines], [1 + 186 + 1] * 2)

    def test_many_columns_cut_names_to_dots(self):
        lines = self.listing(2147483647, "ls")
        self.assertEqual(lines, ["\t... \t... "])


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1])
