#!/usr/bin/env python3
"""Start-up on a real terminal: the GUI backend starts with every run of the program, but while no
window is shown it writes nothing to the terminal, also when a script waits (which runs the
backend's event loop once while a window is shown)."""
import os
import pty
import re
import subprocess
import sys
import tempfile
import termios
import unittest

import pty_child

KEL = sys.argv.pop(1) if len(sys.argv) > 1 else "kel"

# What the console itself writes around a script on a terminal: its title, saved and restored.
CONSOLE_TITLE = re.compile(rb"\x1b\]2;[^\x07]*\x07|\x1b\[2[23];0t")


def run_on_pty(script, timeout=20):
    with tempfile.TemporaryDirectory() as home:
        path = os.path.join(home, "start.kel")
        with open(path, "w") as f:
            f.write(script)
        pid, master = pty.fork()
        if pid == 0:
            os.environ["HOME"] = home
            os.execv(KEL, [KEL, path])
        return pty_child.read_all(pid, master, timeout)


class StartUp(unittest.TestCase):
    def test_a_script_without_windows_prints_only_its_own_text(self):
        out, status = run_on_pty('Kel []\nprint "hello"\nwait 0\nprin "done"\n')
        self.assertEqual(status, 0)
        self.assertEqual(CONSOLE_TITLE.sub(b"", out), b"hello\r\ndone")

    def test_a_window_with_output_redirected_leaves_the_output_and_the_terminal_alone(self):
        # Keys could come from the terminal, but the frames would go into the file: no GUI mode.
        script = 'Kel []\nn: 0\nview [button "Go" rate 10 on-time [n: n + 1 if n = 3 [unview]]]\nprint ["after" n]\n'
        with tempfile.TemporaryDirectory() as home:
            path = os.path.join(home, "redirected.kel")
            with open(path, "w") as f:
                f.write(script)
            master, slave = pty.openpty()
            try:
                initial = termios.tcgetattr(slave)
                proc = subprocess.run([KEL, path], stdin=slave, stdout=subprocess.PIPE, stderr=slave,
                                      env=dict(os.environ, HOME=home), timeout=20)
                self.assertEqual(proc.returncode, 0)
                self.assertEqual(proc.stdout, b"after 3\n")
                self.assertEqual(termios.tcgetattr(slave), initial)
                os.set_blocking(master, False)
                try:
                    written = os.read(master, 4096)
                except BlockingIOError:
                    written = b""
                self.assertEqual(written, b"")
            finally:
                os.close(master)
                os.close(slave)


if __name__ == "__main__":
    unittest.main()
